/*
 * Finds the access keys and region for remote reads, taking environment variables first and then
 * the ini files of the AWS tools. Both lookups share the same helpers: one settles the file name,
 * one picks the profile, and one scans the file line by line into a fixed buffer. Credentials come
 * out whole or entirely cleared, whereas the region ends in a built-in default.
 */
#include "remote/remote_credentials.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace revaro {

namespace {

constexpr char DEFAULT_PROFILE[] = "default";
constexpr char DEFAULT_REGION[] = "us-east-1";
constexpr size_t LINE_MAX_BYTES = 4096;
constexpr size_t FILE_NAME_MAX = 4096;

// Copies text into out (size bytes); false when it does not fit.
bool copy_text(const char* text, char* out, size_t size) {
  const size_t length = std::strlen(text);
  // A length equal to size is refused too, since the terminating zero needs a byte; out is then
  // left untouched.
  if (length >= size) return false;
  std::memcpy(out, text, length + 1);
  return true;
}

// A variable set to nothing counts as unset, so the next source gets its turn.
const char* nonempty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// The file the variable names, else ~/.aws/leaf, into out.
bool aws_file(const char* variable, const char* leaf, char* out,
              size_t size) {
  if (const char* named = nonempty_env(variable)) {
    // A named file whose path does not fit fails here without falling back to the home directory.
    return copy_text(named, out, size);
  }
  const char* home = nonempty_env("HOME");
  if (home == nullptr) return false;
  const int written = std::snprintf(out, size, "%s/.aws/%s", home, leaf);
  // snprintf returns the length it wanted to write, so a result of size or more means the path was
  // cut short.
  return written > 0 && static_cast<size_t>(written) < size;
}

// Cuts the blanks around text, in place; the start.
char* trimmed(char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  size_t length = std::strlen(text);
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t' ||
                        text[length - 1] == '\n' || text[length - 1] == '\r')) {
    text[--length] = '\0';
  }
  return text;
}

// Finds key in section of an ini file into out; false when absent.
bool ini_value(const char* file_name, const char* section, const char* key,
               char* out, size_t size) {
  std::FILE* file = std::fopen(file_name, "re");
  if (file == nullptr) return false;
  char line[LINE_MAX_BYTES];
  bool inside = false;
  bool found = false;
  while (!found && std::fgets(line, sizeof line, file) != nullptr) {
    char* text = trimmed(line);
    if (text[0] == '[') {
      char* end = std::strchr(text, ']');
      if (end == nullptr) continue;
      *end = '\0';
      // Judged anew at each header, so a section that appears twice is searched in both places.
      inside = std::strcmp(trimmed(text + 1), section) == 0;
      continue;
    }
    // Splits at the first equals sign, so a value may contain more of them: "key = ab=" gives
    // "ab=".
    char* equals = std::strchr(text, '=');
    if (!inside || equals == nullptr) continue;
    *equals = '\0';
    if (std::strcmp(trimmed(text), key) != 0) continue;
    // A value too long for out does not count as found, and the scan goes on.
    found = copy_text(trimmed(equals + 1), out, size);
  }
  std::fclose(file);
  return found;
}

const char* profile() {
  const char* named = nonempty_env("AWS_PROFILE");
  return named != nullptr ? named : DEFAULT_PROFILE;
}

}  // namespace

void remote_credentials(REMOTE_CREDENTIALS* credentials) {
  std::memset(credentials, 0, sizeof *credentials);
  const char* access = nonempty_env("AWS_ACCESS_KEY_ID");
  const char* secret = nonempty_env("AWS_SECRET_ACCESS_KEY");
  // The environment counts only when both keys are there; one alone is ignored and the file is
  // read instead.
  if (access != nullptr && secret != nullptr) {
    const char* token = nonempty_env("AWS_SESSION_TOKEN");
    if (copy_text(access, credentials->access_key, REMOTE_KEY_MAX) &&
        copy_text(secret, credentials->secret_key, REMOTE_KEY_MAX) &&
        copy_text(token != nullptr ? token : "", credentials->token,
                  REMOTE_TOKEN_MAX)) {
      return;
    }
    // Wipes whatever was copied before the value that did not fit. The file is not tried, so keys
    // from two sources are never mixed.
    std::memset(credentials, 0, sizeof *credentials);
    return;
  }
  char file_name[FILE_NAME_MAX];
  if (!aws_file("AWS_SHARED_CREDENTIALS_FILE", "credentials", file_name,
                sizeof file_name)) {
    return;
  }
  const char* section = profile();
  if (!ini_value(file_name, section, "aws_access_key_id",
                 credentials->access_key, REMOTE_KEY_MAX) ||
      !ini_value(file_name, section, "aws_secret_access_key",
                 credentials->secret_key, REMOTE_KEY_MAX)) {
    std::memset(credentials, 0, sizeof *credentials);
    return;
  }
  // The result is ignored because long-term keys have no session token; the field then stays empty
  // from the clearing above.
  ini_value(file_name, section, "aws_session_token", credentials->token,
            REMOTE_TOKEN_MAX);
}

// Tries AWS_REGION, AWS_DEFAULT_REGION, the config file and the default in turn. A variable that
// is set decides the result, even when its value does not fit and false is returned.
bool remote_region(char* out, size_t size) {
  if (const char* region = nonempty_env("AWS_REGION")) {
    return copy_text(region, out, size);
  }
  if (const char* region = nonempty_env("AWS_DEFAULT_REGION")) {
    return copy_text(region, out, size);
  }
  char file_name[FILE_NAME_MAX];
  if (aws_file("AWS_CONFIG_FILE", "config", file_name, sizeof file_name)) {
    const char* name = profile();
    char section[REMOTE_KEY_MAX];
    // The config file puts "profile " before each section name except the default's: for
    // AWS_PROFILE=work the section is "profile work" here but plain "work" in the credentials
    // file.
    const int written =
        std::strcmp(name, DEFAULT_PROFILE) == 0
            ? std::snprintf(section, sizeof section, "%s", name)
            : std::snprintf(section, sizeof section, "profile %s", name);
    if (written > 0 && static_cast<size_t>(written) < sizeof section &&
        ini_value(file_name, section, "region", out, size)) {
      return true;
    }
  }
  return copy_text(DEFAULT_REGION, out, size);
}

}  // namespace revaro
