// The progress bar's line: fits the terminal, says what it should.
#include <gtest/gtest.h>

#include <string>

#include "progress_bar.h"

namespace revaro::cli {
namespace {

TEST(ProgressLine, NeverWiderThanTheTerminal) {
  // Widths below 40 are held to the limit for 40: 0 and 20 both allow 39 characters, while 41
  // allows 40.
  for (int width : {0, 20, 40, 41, 60, 80, 132, 300}) {
    // Labels longer than the whole line must give way, since the percentage has to survive.
    // 123456789 of 987654321 is just under 12.5%, which reads 12% whether rounded or cut.
    for (size_t label : {0, 5, 30, 79, 200, 1000}) {
      const std::string line = progress_line(std::string(label, 'f'), 123456789,
                                             987654321, 12.5, width);
      EXPECT_LE(line.size(), static_cast<size_t>(std::max(width, 40) - 1))
          << "width " << width << ", label " << label << ": " << line;
      EXPECT_NE(line.find("12%"), std::string::npos) << line;
    }
  }
}

TEST(ProgressLine, ShowsCountsRateAndTimeLeft) {
  // 1 MiB in 2 seconds is 512 KiB/s; the remaining 3 MiB then take 6 seconds.
  const std::string line =
      progress_line("report.txt", 1048576, 4194304, 2.0, 100);
  // rfind limited to position 0 matches at the start alone, so the label must open the line.
  EXPECT_EQ(line.rfind("report.txt [", 0), 0u) << line;
  for (const char* part : {" 25%", "1.0 MiB / 4.0 MiB", "512.0 KiB/s", "0:06 left"})
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
}

TEST(ProgressLine, EdgesOfTheCounts) {
  struct Case {
    int64_t done, total;
    double seconds;
    const char* expect;
  };
  // The last row reaches the hours format: 1 byte per second with 4000 bytes left is 4000 seconds,
  // or 1:06:40.
  const Case cases[] = {
      {0, 0, 0.0, "100%"},          // an empty file is complete at once
      {0, 1000, 5.0, "--:-- left"},  // nothing done yet: no rate to tell
      {500, 1000, 0.1, "--/s"},      // too early for a rate
      {2000, 1000, 1.0, "100%"},     // never past the end
      {1, 4001, 1.0, "1:06:40 left"},
  };
  for (const Case& c : cases) {
    const std::string line = progress_line("f", c.done, c.total, c.seconds, 80);
    EXPECT_NE(line.find(c.expect), std::string::npos) << c.expect << " in " << line;
  }
  const std::string full = progress_line("f", 10, 10, 1.0, 80);
  // The label has no bracket, so the first one opens the bar. Comparing with as many # as the bar
  // is long keeps the check independent of the bar's width.
  const size_t open = full.find('[');
  const std::string bar = full.substr(open + 1, full.find(']') - open - 1);
  EXPECT_EQ(bar, std::string(bar.size(), '#')) << full;
}

TEST(HumanBytes, Units) {
  EXPECT_EQ(human_bytes(0), "0 B");
  // The last value shown in plain bytes; from 1024 on a decimal appears.
  EXPECT_EQ(human_bytes(1023), "1023 B");
  EXPECT_EQ(human_bytes(1024), "1.0 KiB");
  EXPECT_EQ(human_bytes(1536.0 * 1024 * 1024), "1.5 GiB");
}

}  // namespace
}  // namespace revaro::cli
