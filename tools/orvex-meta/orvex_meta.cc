// orvex-meta: converts metadata dumps between the binary encoding and the
// text or JSON forms, and lists the record types the library knows.
//
// Exit status: 0 on success, 1 when the input cannot be read or converted
// (or the output cannot be written), 2 when the command line is wrong.
#include <fcntl.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/common.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "meta_frame.pb.h"
#include "meta_session.pb.h"
#include "zoom_rect.pb.h"

namespace {

namespace pb = google::protobuf;

constexpr char kProgram[] = "orvex-meta";

enum ExitCode { kOk = 0, kBadInput = 1, kUsage = 2 };

struct RecordType {
  const char* alias;
  const pb::Descriptor* (*descriptor)();
  const pb::Message& (*prototype)();
};

// Taking the descriptors from the generated classes (rather than looking
// names up in the pool) keeps the library a real link dependency.
const RecordType kTypes[] = {
    {"frame", &camera::MetaFrame::descriptor,
     []() -> const pb::Message& {
       return camera::MetaFrame::default_instance();
     }},
    {"session", &orvex::MetaSession::descriptor,
     []() -> const pb::Message& {
       return orvex::MetaSession::default_instance();
     }},
    {"zoomrect", &camera::ZoomRectT::descriptor,
     []() -> const pb::Message& {
       return camera::ZoomRectT::default_instance();
     }},
};

const char kUsageText[] =
    "usage: orvex-meta decode [--json] [-o OUT] TYPE [FILE]\n"
    "       orvex-meta encode [--json] [-o OUT] TYPE [FILE]\n"
    "       orvex-meta types\n"
    "       orvex-meta --help | --version\n";

const char kHelpText[] =
    "\n"
    "Converts camera metadata records between the binary encoding and the\n"
    "text or JSON forms.\n"
    "\n"
    "commands:\n"
    "  decode   read the binary encoding, write the text form (JSON with\n"
    "           --json)\n"
    "  encode   read the text form (JSON with --json), write the binary\n"
    "           encoding; refuses to write it to a terminal\n"
    "  types    list the record types and their fields\n"
    "\n"
    "TYPE is a full type name (camera.MetaFrame, orvex.MetaSession,\n"
    "camera.ZoomRectT) or an alias (frame, session, zoomrect). FILE defaults\n"
    "to standard input ('-' names it too).\n"
    "\n"
    "options:\n"
    "  --json     use the JSON form instead of the text form\n"
    "  -o OUT     write to OUT instead of standard output; OUT is replaced\n"
    "             only when the conversion succeeded\n"
    "  --help     show this help\n"
    "  --version  show the library and protobuf runtime versions\n"
    "\n"
    "exit status: 0 success, 1 unreadable or invalid input or output\n"
    "failure, 2 wrong command line\n";

int UsageError(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n%s", kProgram, what.c_str(), kUsageText);
  return kUsage;
}

// One line on stderr for a failure of the conversion itself.
int Fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", kProgram, what.c_str());
  return kBadInput;
}

// The runtime logs some failures itself; the tool reports every failure in
// its own single line, so the runtime's lines are kept back. A fatal line
// still goes out: the runtime aborts right after it.
void QuietLogHandler(pb::LogLevel level, const char* filename, int line,
                     const std::string& message) {
  if (level == pb::LOGLEVEL_FATAL) {
    std::fprintf(stderr, "[libprotobuf FATAL %s:%d] %s\n", filename, line,
                 message.c_str());
  }
}

// Keeps the first error of a text parse with its position; the parser's
// own collector would print every error to stderr instead.
class FirstErrorCollector : public pb::io::ErrorCollector {
 public:
  void AddError(int line, pb::io::ColumnNumber column,
                const std::string& message) override {
    if (!has_error_) {
      has_error_ = true;
      // Zero-based in the runtime; editors count from one.
      error_ = "line " + std::to_string(line + 1) + ", column " +
               std::to_string(column + 1) + ": " + message;
    }
  }

  bool has_error() const { return has_error_; }
  const std::string& error() const { return error_; }

 private:
  bool has_error_ = false;
  std::string error_;
};

const RecordType* FindType(const std::string& name) {
  for (const RecordType& type : kTypes) {
    if (name == type.alias || name == type.descriptor()->full_name()) {
      return &type;
    }
  }
  return nullptr;
}

// Whole-input read; dumps are small, and a failed conversion must not leave
// half of an output behind anyway.
bool ReadAll(const std::string& path, std::string* out, std::string* error) {
  const bool from_stdin = path.empty() || path == "-";
  FILE* file = from_stdin ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    out->append(buffer, n);
  }
  const bool failed = std::ferror(file) != 0;
  const int saved_errno = errno;
  if (!from_stdin) std::fclose(file);
  if (failed) {
    *error = "cannot read " +
             (from_stdin ? std::string("standard input") : path) + ": " +
             std::strerror(saved_errno);
    return false;
  }
  return true;
}

bool WriteFd(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Writes OUT through a temporary file in OUT's folder and a rename, so that
// OUT is either the complete new content or untouched.
bool WriteFileAtomically(const std::string& path, const std::string& data,
                         std::string* error) {
  std::string tmp = path + ".XXXXXX";
  std::vector<char> tmpl(tmp.begin(), tmp.end());
  tmpl.push_back('\0');
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    *error = "cannot create a temporary file next to " + path + ": " +
             std::strerror(errno);
    return false;
  }
  tmp = tmpl.data();
  // mkstemp makes the file private; give it the mode a plain create would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  bool ok = ::fchmod(fd, 0666 & ~mask) == 0 && WriteFd(fd, data);
  int saved_errno = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved_errno = errno;
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved_errno = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    *error = "cannot write " + path + ": " + std::strerror(saved_errno);
  }
  return ok;
}

struct Options {
  std::string command;
  bool json = false;
  std::string output;  // empty: standard output
  std::string type;
  std::string input;  // empty: standard input
};

int Emit(const Options& options, const std::string& data, bool binary) {
  std::string error;
  if (!options.output.empty()) {
    if (!WriteFileAtomically(options.output, data, &error)) return Fail(error);
    return kOk;
  }
  if (binary && ::isatty(STDOUT_FILENO)) {
    return Fail(
        "refusing to write the binary encoding to a terminal; use -o OUT or "
        "redirect standard output");
  }
  if (!WriteFd(STDOUT_FILENO, data)) {
    return Fail(std::string("cannot write standard output: ") +
                std::strerror(errno));
  }
  return kOk;
}

int Decode(const Options& options, const RecordType& type) {
  const std::string type_name = type.descriptor()->full_name();
  std::string input, error;
  if (!ReadAll(options.input, &input, &error)) return Fail(error);

  std::unique_ptr<pb::Message> message(type.prototype().New());
  if (!message->ParseFromString(input)) {
    // The binary parser reports no position, only that it failed.
    return Fail(type_name + ": invalid binary encoding (" +
                std::to_string(input.size()) +
                " bytes): truncated or malformed wire data");
  }

  std::string text;
  if (options.json) {
    pb::util::JsonPrintOptions print;
    print.add_whitespace = true;
    print.preserve_proto_field_names = true;
    const auto status = pb::util::MessageToJsonString(*message, &text, print);
    if (!status.ok()) {
      return Fail(type_name +
                  ": cannot print as JSON: " + std::string(status.message()));
    }
    // An empty record prints as a bare "{}".
    if (text.empty() || text.back() != '\n') text += '\n';
  } else if (!pb::TextFormat::PrintToString(*message, &text)) {
    return Fail(type_name + ": cannot print as text");
  }
  return Emit(options, text, /*binary=*/false);
}

// The JSON parser's message is "what\nCONTEXT\n   ^": the input around the
// fault (which may hold line breaks itself) and a caret under the fault.
// One line keeps it to a single stderr line: what, then the context with
// the fault marked.
std::string OneLine(const std::string& text) {
  const size_t first = text.find('\n');
  const size_t last = text.rfind('\n');
  if (first == std::string::npos || first == last) return text;
  const std::string what = text.substr(0, first);
  const std::string context = text.substr(first + 1, last - first - 1);
  const size_t at = text.find('^', last + 1);
  if (at == std::string::npos) return what;
  const size_t column = at - (last + 1);
  if (column > context.size()) return what;
  std::string marked;
  for (size_t i = 0; i <= context.size(); ++i) {
    if (i == column) marked += "<here>";
    if (i == context.size()) break;
    if (context[i] == '\n') {
      marked += "\\n";
    } else if (context[i] != '\r') {
      marked += context[i];
    }
  }
  if (marked == "<here>") return what + " (at the end of the input)";
  return what + " at '" + marked + "'";
}

int Encode(const Options& options, const RecordType& type) {
  const std::string type_name = type.descriptor()->full_name();
  std::string input, error;
  if (!ReadAll(options.input, &input, &error)) return Fail(error);

  std::unique_ptr<pb::Message> message(type.prototype().New());
  if (options.json) {
    const auto status = pb::util::JsonStringToMessage(input, message.get());
    if (!status.ok()) {
      return Fail(type_name +
                  ": invalid JSON: " + OneLine(std::string(status.message())));
    }
  } else {
    FirstErrorCollector errors;
    pb::TextFormat::Parser parser;
    parser.RecordErrorsTo(&errors);
    if (!parser.ParseFromString(input, message.get())) {
      return Fail(
          type_name + ": invalid text form: " +
          (errors.has_error() ? errors.error() : std::string("parse failed")));
    }
  }

  std::string wire;
  if (!message->SerializeToString(&wire)) {
    return Fail(type_name + ": cannot encode");
  }
  return Emit(options, wire, /*binary=*/true);
}

const char* FieldTypeName(const pb::FieldDescriptor& field) {
  if (field.type() == pb::FieldDescriptor::TYPE_MESSAGE) {
    return field.message_type()->full_name().c_str();
  }
  return field.type_name();
}

int Types() {
  std::string out;
  for (const RecordType& type : kTypes) {
    const pb::Descriptor& descriptor = *type.descriptor();
    out += descriptor.full_name() + " (alias " + type.alias + ", file " +
           descriptor.file()->name() + ")\n";
    for (int i = 0; i < descriptor.field_count(); ++i) {
      const pb::FieldDescriptor& field = *descriptor.field(i);
      char line[160];
      std::snprintf(line, sizeof line, "  %2d  %-14s %s\n", field.number(),
                    field.name().c_str(), FieldTypeName(field));
      out += line;
    }
  }
  if (!WriteFd(STDOUT_FILENO, out)) {
    return Fail(std::string("cannot write standard output: ") +
                std::strerror(errno));
  }
  return kOk;
}

int Version() {
  // The tool is versioned with the library it ships in.
  std::printf("orvex-meta (liborvex_proto) %s\nprotobuf runtime %s\n",
              ORVEX_VERSION,
              pb::internal::VersionString(GOOGLE_PROTOBUF_VERSION).c_str());
  return kOk;
}

int Run(int argc, char** argv) {
  Options options;
  std::vector<std::string> operands;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
      operands.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--help" || arg == "-h") {
      std::printf("%s%s", kUsageText, kHelpText);
      return kOk;
    } else if (arg == "--version") {
      return Version();
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "-o" || arg == "--output") {
      if (i + 1 >= argc) return UsageError("option " + arg + " needs a file");
      options.output = argv[++i];
      if (options.output.empty()) return UsageError("empty output file name");
    } else {
      return UsageError("unknown option '" + arg + "'");
    }
  }
  if (operands.empty()) return UsageError("missing command");
  options.command = operands[0];

  if (options.command == "types") {
    if (operands.size() > 1) return UsageError("'types' takes no operands");
    return Types();
  }
  if (options.command != "decode" && options.command != "encode") {
    return UsageError("unknown command '" + options.command + "'");
  }
  if (operands.size() < 2) {
    return UsageError("'" + options.command + "' needs a TYPE");
  }
  if (operands.size() > 3) {
    return UsageError("'" + options.command + "' takes one FILE at most");
  }
  options.type = operands[1];
  if (operands.size() == 3) options.input = operands[2];
  const RecordType* type = FindType(options.type);
  if (type == nullptr) {
    return UsageError("unknown type '" + options.type +
                      "' (see 'orvex-meta types')");
  }
  return options.command == "decode" ? Decode(options, *type)
                                     : Encode(options, *type);
}

}  // namespace

int main(int argc, char** argv) {
  pb::SetLogHandler(&QuietLogHandler);
  return Run(argc, argv);
}
