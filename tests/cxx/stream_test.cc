// The iostreams over revaro files: text in and out, seeks, mixed reading
// and writing, append, and the failures a stream shows.
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cxx/cxx_support.h"
#include "revaro/revaro.hpp"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::TempDir;

// Lines long enough that the text spans several stream buffers.
std::string numbered_lines(int count) {
  std::ostringstream out;
  for (int i = 0; i < count; ++i) out << "line " << i << " of the log\n";
  return out.str();
}

// Reads through a separate open, so it sees what has reached the file and not what a writing
// stream still buffers. The iterators skip no white space, so line ends are compared too.
std::string all_of(const std::string& path) {
  revaro::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Streams : public ::testing::TestWithParam<bool> {
 protected:
  // Sets only the kind; whether a file is created follows from the stream's open mode.
  Options kind() const { return {.compressed = GetParam()}; }
  TempDir dir_;
  // Initialised from dir_, which must therefore stay declared before it.
  const std::string path_ = dir_.file("log");
};

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, Streams, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "compressed" : "plain"; });

TEST_P(Streams, TextRoundTrip) {
  const int count = 5000;  // about 110 KB
  {
    revaro::ofstream out(path_, std::ios_base::out, kind());
    ASSERT_TRUE(out.is_open());
    for (int i = 0; i < count; ++i) out << "line " << i << " of the log\n";
    // Closed by hand so that a failure to write the last buffer shows in the stream's state, which
    // the destructor could not report.
    out.close();
    EXPECT_TRUE(out);
  }
  EXPECT_EQ(info(path_).kind, GetParam() ? Kind::compressed : Kind::plain);
  revaro::ifstream in(path_);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ASSERT_EQ(line, "line " + std::to_string(n) + " of the log");
    ++n;
  }
  EXPECT_EQ(n, count);
  EXPECT_TRUE(in.eof());
  int number = -1;
  // The getline that met the end also set failbit, and seekg does nothing while that is set.
  in.clear();
  in.seekg(0);
  std::string word;
  in >> word >> number;
  EXPECT_EQ(word, "line");
  EXPECT_EQ(number, 0);
}

TEST_P(Streams, SeeksAndTellsAcrossBuffers) {
  const std::string text = numbered_lines(4000);
  { revaro::ofstream(path_, std::ios_base::out, kind()) << text; }
  revaro::ifstream in(path_);
  // The text has 82890 bytes, so every offset lies inside it. At 32767 the three-byte read
  // straddles 32768, and the last offset makes it stop exactly at the end, where it must still
  // count as a full read.
  const std::streamoff offsets[] = {0, 1, 32767, 32768, 32769, 70000,
                                    static_cast<std::streamoff>(text.size()) - 3};
  for (const std::streamoff at : offsets) {
    SCOPED_TRACE(at);
    in.seekg(at);
    EXPECT_EQ(in.tellg(), at);
    char got[3] = {};
    in.read(got, 3);
    ASSERT_TRUE(in);
    EXPECT_EQ(std::string(got, 3), text.substr(static_cast<std::size_t>(at), 3));
    EXPECT_EQ(in.tellg(), at + 3);
  }
  in.seekg(-10, std::ios_base::end);
  EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(text.size()) - 10);
  in.seekg(4, std::ios_base::cur);
  // Size - 10 plus 4 is size - 6. The cast is needed because get() returns the character as an
  // unsigned value.
  EXPECT_EQ(in.get(), static_cast<unsigned char>(text[text.size() - 6]));
  in.seekg(-1, std::ios_base::beg);
  EXPECT_TRUE(in.fail());  // before the start
}

TEST_P(Streams, ReadingAndWritingOneStream) {
  const std::string text = numbered_lines(3000);
  { revaro::ofstream(path_, std::ios_base::out, kind()) << text; }
  std::string expected = text;
  {
    revaro::fstream io(path_);  // in | out: an existing file, updated
    ASSERT_TRUE(io.is_open());
    std::string first;
    std::getline(io, first);
    EXPECT_EQ(first, "line 0 of the log");
    // Writing right after reading lands where the reading stopped.
    io.seekp(io.tellg());
    io << "LINE";
    // getline dropped the newline but consumed it, so reading stopped at 17 + 1 = 18, the start of
    // the second line.
    expected.replace(first.size() + 1, 4, "LINE");
    io.seekg(40000);
    char c = 0;
    io.get(c);
    EXPECT_EQ(c, text[40000]);
    // There is no seek between the read and this write, which a standard file buffer would
    // require. Byte 40000 has been consumed, so the text lands on 40001 and 40002.
    io << "##";  // right after the byte read
    expected.replace(40001, 2, "##");
    io.seekp(0, std::ios_base::end);
    io << "the end\n";
    expected += "the end\n";
    // Reads the earlier write back through the stream that made it, before any close.
    io.seekg(first.size() + 1);
    std::string word;
    io >> word;
    EXPECT_EQ(word, "LINE");
    EXPECT_TRUE(io);
  }
  EXPECT_EQ(all_of(path_), expected);
}

TEST_P(Streams, LargeBlocksBypassTheBuffer) {
  std::string big(200000, '\0');
  // A period of 23 divides no power of two, so a block repeated or misplaced by such a distance
  // shows up as a mismatch.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  {
    revaro::ofstream out(path_, std::ios_base::out, kind());
    // The lone x comes before the large block and must reach the file first; the y after it shows
    // that the position is still right.
    out << "x";
    out.write(big.data(), static_cast<std::streamsize>(big.size()));
    out << "y";
  }
  revaro::ifstream in(path_);
  EXPECT_EQ(in.get(), 'x');
  std::string back(big.size(), '\0');
  in.read(back.data(), static_cast<std::streamsize>(back.size()));
  EXPECT_EQ(back, big);
  EXPECT_EQ(in.get(), 'y');
  EXPECT_EQ(in.get(), std::char_traits<char>::eof());
}

TEST_P(Streams, AppendCreatesThenExtends) {
  // Each round's stream is destroyed before the next one opens the file, so the first round
  // creates it and the later ones find finished text to extend.
  for (int round = 0; round < 3; ++round) {
    revaro::ofstream out(path_, std::ios_base::app, kind());
    ASSERT_TRUE(out.is_open());
    out << "round " << round << "\n";
  }
  EXPECT_EQ(all_of(path_), "round 0\nround 1\nround 2\n");
  EXPECT_EQ(info(path_).kind, GetParam() ? Kind::compressed : Kind::plain);
}

TEST_P(Streams, FlushMakesTheTextVisibleToAnotherOpen) {
  revaro::ofstream out(path_, std::ios_base::out, kind());
  // The stream stays open while the file is read, so the flush has to carry the text all the way
  // to the file, not merely out of the stream's buffer.
  out << "first part" << std::flush;
  EXPECT_EQ(all_of(path_), "first part");
  out << ", second part";
  out.close();
  EXPECT_EQ(all_of(path_), "first part, second part");
}

TEST(Stream, FailuresSetTheStreamState) {
  TempDir dir;
  revaro::ifstream missing(dir.file("missing"));
  EXPECT_FALSE(missing.is_open());
  EXPECT_TRUE(missing.fail());
  // The stream's state says only that something failed; the buffer keeps the cause.
  EXPECT_EQ(missing.rdbuf()->error(), errc::open_failed);

  // Appending and truncating contradict each other, and the standard file streams refuse that mix
  // too.
  revaro::fstream bad(dir.file("x"), std::ios_base::out | std::ios_base::app | std::ios_base::trunc);
  EXPECT_TRUE(bad.fail());
  EXPECT_EQ(bad.rdbuf()->error(), errc::bad_argument);

  // Writing to a stream opened for reading alone fails at once.
  { revaro::ofstream(dir.file("r")) << "text"; }
  revaro::ifstream reader(dir.file("r"));
  // An ifstream has no output operators, so a plain ostream over its buffer attempts the write. It
  // has a state of its own, and badbit is set there.
  std::ostream as_output(reader.rdbuf());
  as_output << "more";
  EXPECT_TRUE(as_output.bad());
  EXPECT_EQ(all_of(dir.file("r")), "text");

  revaro::ifstream again;
  again.open(dir.file("r"));
  EXPECT_TRUE(again.is_open());
  std::string word;
  again >> word;
  EXPECT_EQ(word, "text");
  again.close();
  EXPECT_FALSE(again.is_open());
}

}  // namespace
}  // namespace revaro
