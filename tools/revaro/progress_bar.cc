#include "progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace revaro::cli {
namespace {

// Below this many seconds the rate is too noisy to show.
constexpr double MIN_SECONDS_FOR_RATE = 0.2;
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);
constexpr int DEFAULT_WIDTH = 80;
constexpr int MIN_WIDTH = 40;
constexpr int MIN_BAR = 10;
constexpr int MIN_LABEL = 8;  // room for "..." and a few characters
// Widths of the usual texts: "512.0 KiB", "25.0 MiB/s", "--:-- left".
constexpr size_t BYTES_WIDTH = 9;
constexpr size_t RATE_WIDTH = 11;
constexpr size_t LEFT_WIDTH = 10;

std::string clock_text(double seconds) {
  const long total = static_cast<long>(seconds + 0.5);
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600,
                  total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

std::string pad_left(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

int terminal_width() {
  struct winsize size = {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return DEFAULT_WIDTH;
}

void write_all(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = write(STDERR_FILENO, text.data() + at, text.size() - at);
    if (n <= 0) return;  // a broken terminal is no reason to stop the copy
    at += static_cast<size_t>(n);
  }
}

}  // namespace

std::string human_bytes(double bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024.0 && unit < 4) {
    bytes /= 1024.0;
    ++unit;
  }
  char text[32];
  if (unit == 0)
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  else
    std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
  return text;
}

std::string progress_line(const std::string& label, int64_t done, int64_t total,
                          double seconds, int width) {
  // The last column stays free, against wrapping on terminals that wrap early.
  const int room = std::max(width, MIN_WIDTH) - 1;
  const double fraction =
      total > 0 ? std::clamp(static_cast<double>(done) / total, 0.0, 1.0) : 1.0;
  std::string rate = "--/s";
  std::string left = "--:-- left";
  // At the end the average is known, however short the copy was.
  const bool finished = total > 0 && done >= total && seconds > 0;
  if (done > 0 && (seconds >= MIN_SECONDS_FOR_RATE || finished)) {
    const double per_second = done / seconds;
    rate = human_bytes(per_second) + "/s";
    left = clock_text(std::max(0.0, static_cast<double>(total - done) / per_second)) +
           " left";
  }
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%",
                static_cast<int>(fraction * 100.0));
  // On a narrow terminal the least needed parts go first: time left, rate,
  // then the counts; the percent always stays.
  // Each part keeps its width while it changes, so the bar does not jump.
  std::vector<std::string> extras = {
      pad_left(human_bytes(done), BYTES_WIDTH) + " / " + human_bytes(total),
      pad_left(rate, RATE_WIDTH), pad_left(left, LEFT_WIDTH)};
  std::string tail;
  for (;;) {
    tail = std::string(" ") + percent;
    for (const std::string& extra : extras) tail += "  " + extra;
    const int needed = static_cast<int>(tail.size()) + 2 + MIN_BAR +
                       (label.empty() ? 0 : MIN_LABEL + 1);
    if (needed <= room || extras.empty()) break;
    extras.pop_back();
  }
  int free = room - static_cast<int>(tail.size()) - 2;
  std::string name = label;
  const int name_room = std::max(free - MIN_BAR - 1, MIN_LABEL);
  if (static_cast<int>(name.size()) > name_room)
    name = "..." + name.substr(name.size() - static_cast<size_t>(name_room - 3));
  if (!name.empty()) free -= static_cast<int>(name.size()) + 1;
  const int bar = std::max(free, MIN_BAR);
  const int filled = static_cast<int>(fraction * bar);
  return name + (name.empty() ? "[" : " [") +
         std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(bar - filled), '.') + "]" + tail;
}

ProgressBar::ProgressBar(std::string label, bool enabled)
    : label_(std::move(label)),
      enabled_(enabled),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(int64_t done, int64_t total) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && done < total && now - last_draw_ < REDRAW_INTERVAL) return;
  last_draw_ = now;
  draw(done, total, std::chrono::duration<double>(now - start_).count());
}

void ProgressBar::draw(int64_t done, int64_t total, double seconds) {
  drawn_ = true;
  write_all("\r" + progress_line(label_, done, total, seconds, terminal_width()) +
            "\033[K");
}

void ProgressBar::finish() {
  if (!drawn_) return;
  drawn_ = false;
  write_all("\r\033[K");
}

}  // namespace revaro::cli
