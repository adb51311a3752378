/* SPDX-FileCopyrightText: The liborvex_proto authors
 * SPDX-License-Identifier: BSD-3-Clause
 *
 * orvex_proto/version.h from C, as a C client meets it: the header compiles
 * as strict C, the query links with C linkage, dlsym finds it by its plain
 * name, and the loaded library says the version it was built as, which is
 * the release's VERSION. */
#include "orvex_proto/version.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#ifndef ORVEX_EXPECTED_VERSION
#error "ORVEX_EXPECTED_VERSION (the VERSION file's content) is not defined"
#endif

int main(void) {
  const char* loaded = orvex_proto_version();
  const char* (*found)(void);
  void* library;
  int failures = 0;

  if (loaded == NULL || strcmp(loaded, ORVEX_EXPECTED_VERSION) != 0) {
    fprintf(stderr, "orvex_proto_version() is '%s', VERSION is '%s'\n",
            loaded == NULL ? "(null)" : loaded, ORVEX_EXPECTED_VERSION);
    ++failures;
  }
  if (strcmp(ORVEX_PROTO_VERSION_STRING, ORVEX_EXPECTED_VERSION) != 0) {
    fprintf(stderr, "the header says '%s', VERSION is '%s'\n",
            ORVEX_PROTO_VERSION_STRING, ORVEX_EXPECTED_VERSION);
    ++failures;
  }

  /* Already loaded (it is linked): RTLD_NOLOAD hands back its handle. */
  library = dlopen("liborvex_proto.so", RTLD_NOW | RTLD_NOLOAD);
  if (library == NULL) {
    fprintf(stderr, "dlopen(liborvex_proto.so, RTLD_NOLOAD): %s\n", dlerror());
    return 1;
  }
  /* POSIX's way to turn dlsym's object pointer into a function pointer. */
  *(void**)(&found) = dlsym(library, "orvex_proto_version");
  if (found == NULL) {
    fprintf(stderr, "dlsym(orvex_proto_version): %s\n", dlerror());
    ++failures;
  } else if (strcmp(found(), loaded) != 0) {
    fprintf(stderr, "through dlsym: '%s', linked: '%s'\n", found(), loaded);
    ++failures;
  }
  dlclose(library);
  return failures == 0 ? 0 : 1;
}
