// Entry point of the conformance runner. Upstream's own main hands all suites
// to a single ForkPipeRunner::Run call, which stops after the first suite
// that fails: the text format suite would then never run and print no
// summary. Here each suite gets its own run, and its own testee process, so
// every suite always reports.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "binary_json_conformance_suite.h"
#include "conformance_test.h"
#include "text_format_conformance_suite.h"

namespace {

using google::protobuf::ConformanceTestSuite;

bool TakesValue(const std::vector<ConformanceTestSuite*>& suites,
                const char* flag) {
  if (std::strcmp(flag, "--output_dir") == 0) return true;
  for (ConformanceTestSuite* suite : suites) {
    if (suite->GetFailureListFlagName() == flag) return true;
  }
  return false;
}

// The command line as one suite's run sees it: the failure lists of the
// other suites are dropped, since a run rejects flags of suites it does not
// know. Everything from the testee's path on is passed through unchanged.
std::vector<char*> ArgsFor(const std::vector<ConformanceTestSuite*>& suites,
                           ConformanceTestSuite* suite, int argc,
                           char* argv[]) {
  std::vector<char*> args = {argv[0]};
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const bool value = TakesValue(suites, argv[i]) && i + 1 < argc;
    const bool foreign = value && suite->GetFailureListFlagName() != argv[i] &&
                         std::strcmp(argv[i], "--output_dir") != 0;
    if (!foreign) {
      args.push_back(argv[i]);
      if (value) args.push_back(argv[i + 1]);
    }
    if (value) ++i;
  }
  for (; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  return args;
}

}  // namespace

int main(int argc, char* argv[]) {
  google::protobuf::BinaryAndJsonConformanceSuite binary_and_json;
  google::protobuf::TextFormatConformanceTestSuite text_format;
  const std::vector<ConformanceTestSuite*> suites = {&binary_and_json,
                                                     &text_format};
  int status = EXIT_SUCCESS;
  for (ConformanceTestSuite* suite : suites) {
    std::vector<char*> args = ArgsFor(suites, suite, argc, argv);
    if (google::protobuf::ForkPipeRunner::Run(static_cast<int>(args.size()) - 1,
                                              args.data(),
                                              {suite}) != EXIT_SUCCESS) {
      status = EXIT_FAILURE;
    }
  }
  return status;
}
