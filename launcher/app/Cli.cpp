/*
 * Command-line front end: global options are laid over the settings file, then the login or signup
 * subcommand runs against a CLauncher and its result becomes the exit status. ParseCommandLine
 * loads the file first so options override it, hands everything after "--" to the client and keeps
 * the first error. Each subcommand gathers its fields from arguments, the terminal or one stdin
 * line, checks lengths, sends through CLauncher and drives the main poller in RunLoop until the
 * launcher is idle. CConsoleView prints messages and records the final result, which decides
 * between 0 for success, 1 for refused or failed, and 2 for a bad command line.
 */
#include "launcher/app/Cli.h"

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>

#include "common/EventLoop.h"
#include "common/Settings.h"
#include "launcher/ClientStart.h"
#include "launcher/Launcher.h"
#include "launcher/LauncherTexts.h"

namespace kv {

namespace {

// True when the argument is this option, as "--opt value" or "--opt=value"; i moves past a
// separate value. A missing value still returns true with error set, so the caller stops trying
// other options. Example: {"--name", "Kim"} at i=0 gives "Kim" and leaves i at 1.
bool TakeValue(const std::vector<std::string>& a, size_t& i, const std::string& name, std::string* value,
               std::string* error) {
  const std::string& arg = a[i];
  if (arg == name) {
    if (i + 1 >= a.size()) {
      *error = name + " needs a value";
      return true;
    }
    *value = a[++i];
    return true;
  }
  // A prefix test that needs the "=", so "--name=Kim" matches and "--names" does not.
  if (arg.rfind(name + "=", 0) == 0) {
    *value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

bool ParsePort(const std::string& text, int* port) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // Rejects trailing text such as "80x" and anything outside 1 to 65535; port is left untouched on
  // failure.
  if (text.empty() || *end || v <= 0 || v > 65535) return false;
  *port = static_cast<int>(v);
  return true;
}

// Reads one line; false at the end of the input.
bool ReadLine(std::string* line) {
  if (!std::getline(std::cin, *line)) return false;
  // Drops a trailing carriage return so CRLF input yields the same text as LF input.
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

std::string Prompt(const char* label) {
  std::fprintf(stderr, "%s: ", label);
  std::fflush(stderr);
  std::string line;
  // At the end of input the answer stays empty, which the form check later rejects.
  ReadLine(&line);
  return line;
}

// Reads a password from the terminal without echo.
bool PromptSecret(const char* label, std::string* out) {
  // Without a terminal it returns false, so callers can ask for --password-stdin instead of
  // reading an echoed line.
  if (!::isatty(STDIN_FILENO)) return false;
  termios old{};
  ::tcgetattr(STDIN_FILENO, &old);
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ECHONL still echoes the newline, so the next prompt starts on its own line.
  quiet.c_lflag |= ECHONL;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::fprintf(stderr, "%s: ", label);
  std::fflush(stderr);
  bool ok = ReadLine(out);
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  return ok;
}

class CConsoleView : public ILauncherView {
 public:
  void ShowMessage(const SMessage& msg) override {
    std::fputs(msg.text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  // Each result stays empty until the launcher reports one; callers compare against a specific
  // value, so an empty result counts as failure.
  void LoginFinished(ELoginResult r) override { login = r; }
  void SignUpFinished(ESignUpResult r) override { signUp = r; }
  std::optional<ELoginResult> login;
  std::optional<ESignUpResult> signUp;
};

void RunLoop(CLauncher& launcher) {
  // Polls for at most 50 ms at a time so Tick runs regularly, outside socket callbacks; one more
  // Tick runs after Busy turns false.
  while (launcher.Busy()) {
    CPoller::Main().Poll(50);
    launcher.Tick();
  }
  launcher.Tick();
}

bool TooLong(const std::string& value, int chars, const char* what) {
  // Counts code points, as the character limits in LauncherForms.h do: a name of 10 Hangul
  // syllables is 30 UTF-8 bytes but 10 characters.
  if (Utf8Length(value) <= static_cast<size_t>(chars)) return false;
  std::fprintf(stderr, "korvan: %s: at most %d characters\n", what, chars);
  return true;
}

// The password travels in a field of kPasswordMaxBytes bytes, the limit the server
// holds every login to; a longer one could be registered but never used.
bool PasswordTooLong(const std::string& password) {
  // Measured in bytes of the typed UTF-8 text.
  if (password.size() <= kPasswordMaxBytes) return false;
  std::fprintf(stderr, "korvan: password: at most %zu bytes\n", kPasswordMaxBytes);
  return true;
}

const char* NoReplyText(const SLauncherSettings& s, int port) {
  // The static string keeps the returned pointer valid after return; each call overwrites the
  // previous text.
  static std::string text;
  text = "korvan: no reply from " + s.host + ":" + std::to_string(port);
  return text.c_str();
}

int Login(const SCommandLine& cmd) {
  std::string name;
  bool passwordStdin = false, noStart = false, wait = false;
  for (const std::string& a : cmd.args) {
    if (a == "--password-stdin") {
      passwordStdin = true;
    } else if (a == "--no-start") {
      noStart = true;
    } else if (a == "--wait") {
      wait = true;
    } else if (a.rfind("--password", 0) == 0) {
      std::fprintf(stderr, "korvan: a password is never taken as an argument; use --password-stdin\n");
      return 2;
    } else if (a.rfind("--", 0) == 0 || !name.empty()) {
      std::fprintf(stderr, "korvan login: unknown argument %s\n", a.c_str());
      return 2;
    } else {
      name = a;
    }
  }
  if (name.empty()) {
    std::fprintf(stderr, "korvan login: the character name is missing\n");
    PrintUsage(stderr);
    return 2;
  }
  SLoginForm form;
  form.name = name;
  if (passwordStdin) {
    // Only the first line of standard input is read; with no input the password stays empty and
    // the launcher's form check rejects it.
    ReadLine(&form.password);
  } else if (!PromptSecret(texts::kFieldPassword, &form.password)) {
    std::fprintf(stderr, "korvan: no terminal to read the password from; use --password-stdin\n");
    return 2;
  }
  // Lengths are checked only after the password has been read.
  if (TooLong(form.name, kLoginNameChars, "character name") || PasswordTooLong(form.password)) return 2;

  CConsoleView view;
  CLauncher launcher(cmd.settings, view);
  launcher.SetStartClient(!noStart);
  launcher.SetClientArgs(cmd.clientArgs);
  ESendResult sent = launcher.Login(form);
  // Wiped as soon as Login returns, whether or not the request went out.
  std::fill(form.password.begin(), form.password.end(), '\0');
  // A failed send has already shown its message through the view.
  if (sent != ESendResult::Sent) return 1;
  RunLoop(launcher);
  // A request with no reply also prints the server and port that were tried.
  if (view.login == ELoginResult::NoReply)
    std::fprintf(stderr, "%s\n", NoReplyText(cmd.settings, cmd.settings.loginPort));
  if (view.login != ELoginResult::HandedOver) return 1;
  // --wait only applies when a client was started; with --no-start ClientPid stays -1 and the
  // status is 0.
  if (wait && launcher.ClientPid() > 0) {
    int status = 0;
    // Retries waitpid when a signal interrupts it.
    while (::waitpid(launcher.ClientPid(), &status, 0) < 0 && errno == EINTR) {
    }
    // Only a normal exit with code 0 is success; a non-zero code or death by signal gives 1.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
  }
  return 0;
}

int SignUp(const SCommandLine& cmd) {
  SSignUpForm form;
  // Ties each option to its form field, its character limit and its prompt label; given marks
  // options seen on the command line.
  struct SField {
    const char* option;
    std::string* value;
    int chars;
    const char* label;
    bool given = false;
  } fields[] = {
      {"--name", &form.name, kSignUpNameChars, texts::kFieldName},
      {"--personal", &form.personal, kSignUpPersonalChars, texts::kFieldPersonal},
      {"--birth", &form.birth, kSignUpBirthChars, texts::kFieldBirth},
      {"--resident", &form.resident, kSignUpResidentChars, texts::kFieldResident},
      {"--phone", &form.phone, kSignUpPhoneChars, texts::kFieldPhone},
      {"--address", &form.address, kSignUpAddressChars, texts::kFieldAddress},
      {"--email", &form.email, kSignUpEmailChars, texts::kFieldEmail},
  };
  bool passwordStdin = false;
  for (size_t i = 0; i < cmd.args.size(); ++i) {
    const std::string& a = cmd.args[i];
    if (a == "--password-stdin") {
      passwordStdin = true;
      continue;
    }
    if (a.rfind("--password", 0) == 0) {
      std::fprintf(stderr, "korvan: a password is never taken as an argument; use --password-stdin\n");
      return 2;
    }
    bool known = false;
    std::string error;
    for (auto& f : fields) {
      // TakeValue may move i past the option's value, so the outer loop resumes after it; a
      // repeated option overwrites the earlier value.
      if (TakeValue(cmd.args, i, f.option, f.value, &error)) {
        known = f.given = true;
        break;
      }
    }
    // An option without a value is reported with its own error before the unknown-argument case.
    if (!error.empty() || !known) {
      std::fprintf(stderr, "korvan signup: %s\n",
                   error.empty() ? ("unknown argument " + a).c_str() : error.c_str());
      return 2;
    }
  }
  // Fields not given are asked for on a terminal; a script leaves them empty.
  bool interactive = !passwordStdin && ::isatty(STDIN_FILENO);
  for (auto& f : fields) {
    if (f.given || !interactive) continue;
    std::string label = f.label;
    while (!label.empty() && label.back() == ' ') label.pop_back();
    // Fields are recognised by address to add the birth hint and to hide the resident number.
    if (f.value == &form.birth) label += " " + std::string(texts::kFieldBirthHint);
    // The resident number is as private as the password: not shown while typed.
    if (f.value == &form.resident) {
      // If no line can be read the field is cleared rather than left half filled.
      if (!PromptSecret(label.c_str(), f.value)) f.value->clear();
    } else {
      *f.value = Prompt(label.c_str());
    }
  }
  if (passwordStdin) {
    ReadLine(&form.password);
    // One stdin line serves as both password and confirmation, so the mismatch check cannot fail
    // here.
    form.passwordAgain = form.password;
  } else if (!PromptSecret(texts::kFieldPassword, &form.password) ||
             !PromptSecret(texts::kFieldPasswordAgain, &form.passwordAgain)) {
    std::fprintf(stderr, "korvan: no terminal to read the password from; use --password-stdin\n");
    return 2;
  }
  for (const auto& f : fields)
    if (TooLong(*f.value, f.chars, f.option + 2)) return 2;
  if (PasswordTooLong(form.password)) return 2;

  CConsoleView view;
  CLauncher launcher(cmd.settings, view);
  ESendResult sent = launcher.SignUp(form);
  std::fill(form.password.begin(), form.password.end(), '\0');
  // Both password copies are wiped once SignUp returns.
  std::fill(form.passwordAgain.begin(), form.passwordAgain.end(), '\0');
  if (sent != ESendResult::Sent) return 1;
  RunLoop(launcher);
  if (view.signUp == ESignUpResult::NoReply)
    std::fprintf(stderr, "%s\n", NoReplyText(cmd.settings, cmd.settings.signUpPort));
  // Any result other than Registered, including none at all, exits with 1.
  return view.signUp == ESignUpResult::Registered ? 0 : 1;
}

}  // namespace

SCommandLine ParseCommandLine(int argc, char** argv) {
  SCommandLine cmd;
  // The settings file is read before the options, so each option overrides its setting.
  CSettings file(CSettings::PathFor("korvan"));
  file.Load();
  cmd.settings.Load(file);

  std::vector<std::string> a(argv + 1, argv + argc);
  // Parsing stops at the first error.
  for (size_t i = 0; i < a.size() && cmd.error.empty(); ++i) {
    std::string value;
    if (a[i] == "--") {
      char cwd[4096];
      // Everything after "--" goes to the client, resolved against the current directory; if that
      // cannot be read an empty string is passed.
      cmd.clientArgs = ResolveClientArgs(std::vector<std::string>(a.begin() + static_cast<long>(i) + 1, a.end()),
                                         ::getcwd(cwd, sizeof cwd) ? cwd : "");
      break;
    }
    if (a[i] == "--help" || a[i] == "-h") {
      cmd.help = true;
    } else if (TakeValue(a, i, "--server", &value, &cmd.error)) {
      cmd.settings.host = value;
    } else if (TakeValue(a, i, "--login-port", &value, &cmd.error)) {
      if (!ParsePort(value, &cmd.settings.loginPort)) cmd.error = "bad --login-port " + value;
    } else if (TakeValue(a, i, "--signup-port", &value, &cmd.error)) {
      if (!ParsePort(value, &cmd.settings.signUpPort)) cmd.error = "bad --signup-port " + value;
    } else if (TakeValue(a, i, "--handover", &value, &cmd.error)) {
      cmd.settings.handOverPath = value;
    } else if (cmd.command.empty() && cmd.args.empty() && (a[i] == "login" || a[i] == "signup")) {
      cmd.command = a[i];
    } else if (cmd.command.empty()) {
      cmd.error = "unknown argument " + a[i];
    } else {
      cmd.args.push_back(a[i]);
    }
  }
  // Checked after all parsing, so an empty host replaces any earlier error message.
  if (cmd.settings.host.empty()) cmd.error = "the login server address is empty";
  return cmd;
}

void PrintUsage(FILE* out) {
  std::fputs(
      "usage: korvan [OPTIONS]                      the launcher window\n"
      "       korvan [OPTIONS] login NAME [--password-stdin] [--no-start] [--wait] [-- CLIENT-ARGS]\n"
      "       korvan [OPTIONS] signup [--name N] [--personal P] [--birth YY/MM/DD]\n"
      "              [--resident ######-#######] [--phone T] [--address A] [--email E] [--password-stdin]\n"
      "options (override the settings file):\n"
      "  --server HOST       login server address (setting LoginServer)\n"
      "  --login-port N      login port (setting LoginPort, 8010)\n"
      "  --signup-port N     sign-up port (setting SignUpPort, 8000)\n"
      "  --handover FILE     where the hand-over record is written; the client gets the same place\n"
      "Passwords are read from the terminal without echo, or as one line of standard input\n"
      "with --password-stdin; never from the command line.\n"
      "login: --no-start writes the hand-over record without starting the client; --wait waits\n"
      "for the client and exits with its status. Arguments after -- are passed to the client.\n"
      "Exit status: 0 on success, 1 when refused or failed, 2 for a wrong command line.\n"
      "Settings file: $XDG_CONFIG_HOME/korvan/settings.ini (name=value lines): LoginServer,\n"
      "LoginPort, SignUpPort, OperatorName, OperatorPhone, ReplyTimeout (seconds), InstallDir.\n",
      out);
}

// Any other command, including none, prints the usage and exits with 2.
int RunCli(const SCommandLine& cmd) {
  if (cmd.command == "login") return Login(cmd);
  if (cmd.command == "signup") return SignUp(cmd);
  PrintUsage(stderr);
  return 2;
}

}  // namespace kv
