// The progress bar drawn on standard error while a file is copied: bytes
// done of total, percent, rate and time left, redrawn in place.
#ifndef REVARO_TOOLS_PROGRESS_BAR_H
#define REVARO_TOOLS_PROGRESS_BAR_H

#include <chrono>
#include <cstdint>
#include <string>

namespace revaro::cli {

// Formats one line of at most width columns (never below a small minimum):
// the label, a bar, the percent, done of total, the rate and the time left.
// seconds is the time since the copy began; rate and time left show as
// "--" until it is long enough to tell.
std::string progress_line(const std::string& label, int64_t done, int64_t total,
                          double seconds, int width);

// Byte counts in binary units with one decimal, "512 B", "3.4 MiB".
std::string human_bytes(double bytes);

class ProgressBar {
 public:
  // Draws only when enabled; the caller decides that standard error is a
  // terminal and the user did not ask for quiet.
  ProgressBar(std::string label, bool enabled);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Redraws at most ten times a second, and always for the first and the
  // last (done == total) update.
  void update(int64_t done, int64_t total);

  // Erases the bar, leaving the cursor at the start of an empty line.
  void finish();

 private:
  void draw(int64_t done, int64_t total, double seconds);

  std::string label_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace revaro::cli

#endif
