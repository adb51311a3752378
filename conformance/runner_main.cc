// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Entry point of the conformance runner. Upstream's own main hands all suites
// to a single ForkPipeRunner::Run call, which stops after the first suite
// that fails: the text format suite would then never run and print no
// summary. Here each suite gets its own run, and its own testee process, so
// every suite always reports.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "binary_json_conformance_suite.h"
#include "conformance_test.h"
#include "text_format_conformance_suite.h"

namespace {

using google::protobuf::ConformanceTestSuite;

struct Suite {
  ConformanceTestSuite* suite;
  // Below --output_dir: both suites name their result files alike
  // (failing_tests.txt, ...), so each writes into a folder of its own.
  const char* results_subdir;
};

bool TakesValue(const std::vector<Suite>& suites, const char* flag) {
  if (std::strcmp(flag, "--output_dir") == 0) return true;
  for (const Suite& s : suites) {
    if (s.suite->GetFailureListFlagName() == flag) return true;
  }
  return false;
}

// The command line as one suite's run sees it: the failure lists of the
// other suites are dropped, since a run rejects flags of suites it does not
// know, and the results folder is the suite's own. Everything from the
// testee's path on is passed through unchanged. Returns false when the
// results folder cannot be made.
bool ArgsFor(const std::vector<Suite>& suites, const Suite& suite, int argc,
             char* argv[], std::vector<std::string>* args) {
  args->assign({argv[0]});
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (!TakesValue(suites, argv[i]) || i + 1 == argc) {
      args->push_back(argv[i]);
      continue;
    }
    const char* flag = argv[i];
    std::string value = argv[++i];
    if (std::strcmp(flag, "--output_dir") == 0) {
      value += "/";
      value += suite.results_subdir;
      if (mkdir(value.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "Cannot create %s: %s\n", value.c_str(),
                     std::strerror(errno));
        return false;
      }
    } else if (suite.suite->GetFailureListFlagName() != flag) {
      continue;
    }
    args->push_back(flag);
    args->push_back(std::move(value));
  }
  for (; i < argc; ++i) args->push_back(argv[i]);
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  google::protobuf::BinaryAndJsonConformanceSuite binary_and_json;
  google::protobuf::TextFormatConformanceTestSuite text_format;
  const std::vector<Suite> suites = {{&binary_and_json, "binary_json"},
                                     {&text_format, "text_format"}};
  int status = EXIT_SUCCESS;
  for (const Suite& suite : suites) {
    std::vector<std::string> args;
    if (!ArgsFor(suites, suite, argc, argv, &args)) return EXIT_FAILURE;
    std::vector<char*> argp;
    for (std::string& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);
    if (google::protobuf::ForkPipeRunner::Run(static_cast<int>(args.size()),
                                              argp.data(),
                                              {suite.suite}) != EXIT_SUCCESS) {
      status = EXIT_FAILURE;
    }
  }
  return status;
}
