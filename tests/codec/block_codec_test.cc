#include "codec/block_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_inputs.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

namespace revaro {
namespace {

using inputs::Bytes;

const BLOCK_CODEC& codec_named(const char* name) {
  const BLOCK_CODEC* codec = block_codec_by_name(name);
  EXPECT_NE(codec, nullptr) << name;
  return *codec;
}

// Text: system headers end to end, 3 MiB.
const Bytes& corpus() {
  static const Bytes all = [] {
    Bytes joined;
    for (const auto& path : inputs::regular_files("/usr/include/c++", 1024)) {
      const Bytes file = inputs::read_file(path, 64 << 10);
      joined.insert(joined.end(), file.begin(), file.end());
      if (joined.size() >= (3u << 20)) break;
    }
    joined.resize(3u << 20);
    return joined;
  }();
  return all;
}

// The first n bytes of the text.
Bytes text(size_t n) { return Bytes(corpus().begin(), corpus().begin() + static_cast<long>(n)); }

Bytes random_block(size_t n) {
  std::mt19937 rng(7);
  return inputs::random_bytes(rng, n, 256);
}

// Samples of a dictionary: 4 KiB pieces of text that lies past the
// inputs' own.
struct Samples {
  Bytes bytes;
  std::vector<uint32_t> sizes;
};

const Samples& samples() {
  static const Samples s = [] {
    Samples made;
    made.bytes.assign(corpus().begin() + (2u << 20), corpus().end());
    for (size_t at = 0; at < made.bytes.size(); at += 4096) made.sizes.push_back(4096);
    return made;
  }();
  return s;
}

// A dictionary of codec trained from the samples.
Bytes trained(const BLOCK_CODEC& codec) {
  Bytes dict(64 << 10);
  uint32_t size = 0;
  const Samples& s = samples();
  EXPECT_EQ(codec.train(s.bytes.data(), s.sizes.data(), static_cast<uint32_t>(s.sizes.size()),
                        dict.data(), static_cast<uint32_t>(dict.size()), &size),
            BC_OK);
  dict.resize(size);
  return dict;
}

// A codec's work area and, where asked, one prepared dictionary, released
// at the end.
struct Coder {
  const BLOCK_CODEC& codec;
  BC_WORK* work = nullptr;
  BC_DICT* dict = nullptr;
  Coder(const BLOCK_CODEC& c, int16_t level, const Bytes* dict_bytes) : codec(c) {
    work = codec.work_create();
    EXPECT_NE(work, nullptr);
    if (dict_bytes != nullptr) {
      EXPECT_EQ(codec.dict_prepare(dict_bytes->data(), static_cast<uint32_t>(dict_bytes->size()),
                                   level, BC_FOR_COMPRESS | BC_FOR_DECOMPRESS, &dict),
                BC_OK);
    }
  }
  ~Coder() {
    if (dict != nullptr) codec.dict_release(dict);
    codec.work_release(work);
  }
  Coder(const Coder&) = delete;
  Coder& operator=(const Coder&) = delete;

  // The compressed form of in, empty when the codec found none shorter.
  Bytes pack(const Bytes& in, int16_t level) {
    Bytes out(codec.bound(static_cast<uint32_t>(in.size())));
    uint32_t size = 0;
    const int16_t r = codec.compress(in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                     level, dict, work, &size);
    EXPECT_TRUE(r == BC_OK || r == BC_NOT_SHORTER) << r;
    if (r != BC_OK) return {};
    EXPECT_LT(size, in.size());
    out.resize(size);
    return out;
  }

  // Expands packed into expected bytes with guard bytes after them, which
  // must stay as they are; the status.
  int16_t unpack(const Bytes& packed, uint32_t expected, Bytes* back) {
    constexpr size_t GUARD = 64;
    Bytes out(expected + GUARD, 0xA5);
    const int16_t r = codec.decompress(packed.data(), static_cast<uint32_t>(packed.size()),
                                       out.data(), expected, dict, work);
    for (size_t i = expected; i < out.size(); ++i) EXPECT_EQ(out[i], 0xA5) << "written past";
    out.resize(expected);
    if (back != nullptr) *back = out;
    return r;
  }
};

// The levels tried of each codec: its lowest, default and highest.
std::vector<int16_t> level_classes(const BLOCK_CODEC& codec) {
  std::vector<int16_t> levels = {codec.level_min, codec.level_default, codec.level_max};
  if (codec.level_min == codec.level_max) levels.resize(1);
  return levels;
}

TEST(BlockCodec, TableNamesEachCodecOnceWithItsStoredId) {
  const struct {
    const char* name;
    uint8_t id;
  } expected[] = {{"native", 0}, {"zstd", 1}, {"lz4", 2}};
  ASSERT_EQ(block_codec_count(), 3);
  for (uint8_t i = 0; i < block_codec_count(); ++i) {
    const BLOCK_CODEC& codec = *block_codec_at(i);
    EXPECT_STREQ(codec.name, expected[i].name);
    EXPECT_EQ(codec.id, expected[i].id);
    EXPECT_EQ(block_codec_by_id(codec.id), &codec);
    EXPECT_EQ(block_codec_by_name(codec.name), &codec);
    EXPECT_LE(codec.level_min, codec.level_default);
    EXPECT_LE(codec.level_default, codec.level_max);
    EXPECT_LE(codec.max_input, BC_MAX_INPUT);
    for (uint32_t n : {0u, 1u, 4096u, 65000u, 65001u, BC_MAX_INPUT})
      EXPECT_LE(codec.bound(n), bc_room(n)) << codec.name << " " << n;
  }
  EXPECT_EQ(block_codec_at(3), nullptr);
  EXPECT_EQ(block_codec_by_id(3), nullptr);
  EXPECT_EQ(block_codec_by_name("gzip"), nullptr);
  EXPECT_EQ(block_codec_by_name(nullptr), nullptr);
}

struct Input {
  const char* name;
  Bytes bytes;
  bool shrinks;  // every codec has a shorter form of it
};

const std::vector<Input>& input_table() {
  static const std::vector<Input> table = {
      {"empty", {}, false},
      {"one byte", {'x'}, false},
      {"zeros 64 KiB", Bytes(64 << 10, 0), true},
      {"random 4 KiB", random_block(4096), false},
      {"random 1 MiB", random_block(1 << 20), false},
      {"text 4 KiB", text(4096), true},
      {"text 16 KiB", text(16 << 10), true},
      {"text 64 KiB", text(64 << 10), true},
      {"text 65001 bytes", text(65001), true},
      {"text 1 MiB", text(1 << 20), true},
      {"text then random, 130000 bytes", [] {
         Bytes mixed = text(65000);
         const Bytes noise = random_block(65000);
         mixed.insert(mixed.end(), noise.begin(), noise.end());
         return mixed;
       }(), true},
  };
  return table;
}

// Every input comes back from every codec at each level class, with and
// without a dictionary; a shorter form is refused for any other size.
TEST(BlockCodec, RoundTripsEveryInputAtEveryLevelClass) {
  for (uint8_t i = 0; i < block_codec_count(); ++i) {
    const BLOCK_CODEC& codec = *block_codec_at(i);
    const Bytes dict = codec.train != nullptr ? trained(codec) : Bytes{};
    for (const bool with_dict : {false, true}) {
      if (with_dict && codec.train == nullptr) continue;
      for (const int16_t level : level_classes(codec)) {
        Coder setup(codec, level, with_dict ? &dict : nullptr);
        for (const Input& input : input_table()) {
          SCOPED_TRACE(std::string(codec.name) + " level " + std::to_string(level) +
                       (with_dict ? " with dictionary, " : ", ") + input.name);
          const Bytes packed = setup.pack(input.bytes, level);
          if (input.shrinks) {
            EXPECT_FALSE(packed.empty());
          }
          if (packed.empty()) continue;
          const auto n = static_cast<uint32_t>(input.bytes.size());
          Bytes back;
          ASSERT_EQ(setup.unpack(packed, n, &back), BC_OK);
          EXPECT_TRUE(back == input.bytes);
          EXPECT_EQ(setup.unpack(packed, n - 1, nullptr), BC_E_DAMAGED);
          if (n < codec.max_input) {
            EXPECT_EQ(setup.unpack(packed, n + 1, nullptr), BC_E_DAMAGED);
          }
        }
      }
    }
  }
}

// Up to the largest block of today's files, the native codec writes what
// the compressed layer's block function writes.
TEST(BlockCodec, NativeFormIsTheBlockFunctionsForm) {
  const BLOCK_CODEC& native = codec_named("native");
  Coder setup(native, 0, nullptr);
  for (const Bytes& in : {text(4096), text(16 << 10), text(64512), Bytes(64512, 0)}) {
    const auto n = static_cast<uint16_t>(in.size());
    Bytes expected(n + 512);
    const int16_t r = block_compress(expected.data(), in.data(), n, n);
    ASSERT_GT(r, 0);
    ASSERT_LT(r, n);
    expected.resize(static_cast<size_t>(r));
    EXPECT_TRUE(setup.pack(in, 0) == expected) << in.size();
  }
  release_work_buffer();
}

// A zstd block is a standard frame: the zstd program expands it, with the
// dictionary where one was used.
TEST(BlockCodec, ZstdFormsExpandWithTheZstdProgram) {
  if (std::system("zstd --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zstd program";
  const BLOCK_CODEC& zstd = codec_named("zstd");
  const Bytes in = text(100000);
  const Bytes dict = trained(zstd);
  test::TempDir dir;
  ASSERT_TRUE(test::write_file(dir.file("dict"), std::string(dict.begin(), dict.end())));
  ASSERT_TRUE(test::write_file(dir.file("in"), std::string(in.begin(), in.end())));
  for (const bool with_dict : {false, true}) {
    Coder coder(zstd, 3, with_dict ? &dict : nullptr);
    const Bytes packed = coder.pack(in, 3);
    ASSERT_FALSE(packed.empty());
    ASSERT_TRUE(test::write_file(dir.file("block.zst"), std::string(packed.begin(), packed.end())));
    const std::string command = "zstd -q -d -c " + std::string(with_dict ? "-D " + dir.file("dict") : "") +
                                " " + dir.file("block.zst") + " | cmp -s - " + dir.file("in");
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
}

// Above 65000 bytes the native form is pieces, each a 2-byte stored length
// and a stream, or the piece's bytes where the length is the piece's.
TEST(BlockCodec, NativePiecesAreReadByTheirLengths) {
  const BLOCK_CODEC& native = codec_named("native");
  Coder coder(native, 0, nullptr);
  const Bytes in = random_block(70000);
  auto piece = [&](Bytes* form, uint16_t stored, size_t from, size_t length) {
    form->push_back(static_cast<uint8_t>(stored));
    form->push_back(static_cast<uint8_t>(stored >> 8));
    form->insert(form->end(), in.begin() + static_cast<long>(from),
                 in.begin() + static_cast<long>(from + length));
  };
  Bytes raw;
  piece(&raw, 65000, 0, 65000);
  piece(&raw, 5000, 65000, 5000);
  Bytes back;
  ASSERT_EQ(coder.unpack(raw, 70000, &back), BC_OK);
  EXPECT_TRUE(back == in);
  Bytes longer = raw;
  longer.push_back(0);
  Bytes too_long_piece;
  piece(&too_long_piece, 65001, 0, 65001);
  piece(&too_long_piece, 4999, 65001, 4999);
  Bytes cut_head(raw.begin(), raw.begin() + 65003);
  for (const Bytes* damaged : {&longer, &too_long_piece, &cut_head})
    EXPECT_EQ(coder.unpack(*damaged, 70000, nullptr), BC_E_DAMAGED) << damaged->size();
}

// A dictionary trained from like text makes a small block shorter, and a
// block packed with it does not come back without it.
TEST(BlockCodec, DictionaryShortensSmallBlocksAndIsNeededToExpand) {
  const Bytes in = text(4096);
  for (const char* name : {"zstd", "lz4"}) {
    const BLOCK_CODEC& codec = codec_named(name);
    const Bytes dict = trained(codec);
    Coder plain(codec, codec.level_default, nullptr);
    Coder with(codec, codec.level_default, &dict);
    const Bytes alone = plain.pack(in, codec.level_default);
    const Bytes helped = with.pack(in, codec.level_default);
    ASSERT_FALSE(helped.empty()) << name;
    EXPECT_LT(helped.size(), alone.size()) << name;
    Bytes back;
    EXPECT_NE(plain.unpack(helped, 4096, &back), BC_OK) << name;
  }
}

// Calls a codec refuses: a level out of its range, an input above its
// largest, a work area or dictionary of another codec or level.
TEST(BlockCodec, RefusesCallsOutsideItsRange) {
  const Bytes in = text(4096);
  Bytes out(bc_room(BC_MAX_INPUT + 1));
  uint32_t size = 0;
  const BLOCK_CODEC& zstd = codec_named("zstd");
  const BLOCK_CODEC& lz4 = codec_named("lz4");
  const BLOCK_CODEC& native = codec_named("native");
  const Bytes dict = trained(zstd);
  Coder z(zstd, 5, &dict);
  Coder l(lz4, 0, nullptr);
  Coder n(native, 0, nullptr);
  const struct {
    const char* what;
    const BLOCK_CODEC& codec;
    int16_t level;
    const BC_DICT* dict;
    BC_WORK* work;
    uint32_t length;
  } cases[] = {
      {"zstd above its levels", zstd, static_cast<int16_t>(zstd.level_max + 1), nullptr, z.work, 4096},
      {"zstd below its levels", zstd, static_cast<int16_t>(zstd.level_min - 1), nullptr, z.work, 4096},
      {"lz4 above its levels", lz4, static_cast<int16_t>(lz4.level_max + 1), nullptr, l.work, 4096},
      {"native at level 1", native, 1, nullptr, n.work, 4096},
      {"another codec's work area", zstd, 3, nullptr, l.work, 4096},
      {"no work area", zstd, 3, nullptr, nullptr, 4096},
      {"a dictionary prepared for level 5 at level 3", zstd, 3, z.dict, z.work, 4096},
      {"another codec's dictionary", lz4, 0, z.dict, l.work, 4096},
      {"a dictionary for the native codec", native, 0, z.dict, n.work, 4096},
      {"an input above the largest", lz4, 0, nullptr, l.work, BC_MAX_INPUT + 1},
  };
  Bytes big(BC_MAX_INPUT + 1, 'a');
  for (const auto& c : cases) {
    EXPECT_EQ(c.codec.compress(big.data(), c.length, out.data(), c.level, c.dict, c.work, &size),
              BC_E_ARGUMENT)
        << c.what;
  }
  EXPECT_EQ(zstd.decompress(in.data(), 100, out.data(), BC_MAX_INPUT + 1, nullptr, z.work),
            BC_E_ARGUMENT);
  EXPECT_EQ(native.train, nullptr);
  EXPECT_EQ(native.dict_prepare, nullptr);
  BC_DICT* prepared = nullptr;
  EXPECT_EQ(zstd.dict_prepare(dict.data(), static_cast<uint32_t>(dict.size()), 3, 0, &prepared),
            BC_E_ARGUMENT);
  EXPECT_EQ(zstd.dict_prepare(dict.data(), BC_MAX_DICT + 1, 3, BC_FOR_COMPRESS, &prepared),
            BC_E_ARGUMENT);
  uint32_t dict_size = 0;
  Bytes too_few(100, 'a');
  const uint32_t one = 100;
  EXPECT_EQ(zstd.train(too_few.data(), &one, 1, out.data(), 4096, &dict_size), BC_E_TRAIN);
}

// Damaged forms: every cut is refused, flipped bits give a failure or the
// expected size, and nothing is written past the expected size.
TEST(BlockCodec, DamagedFormsAreRefusedNeverOverrun) {
  std::mt19937 rng(11);
  for (uint8_t i = 0; i < block_codec_count(); ++i) {
    const BLOCK_CODEC& codec = *block_codec_at(i);
    const Bytes dict = codec.train != nullptr ? trained(codec) : Bytes{};
    for (const Bytes& in : {text(4096), text(100000)}) {
      Coder setup(codec, codec.level_default, codec.train != nullptr ? &dict : nullptr);
      const Bytes packed = setup.pack(in, codec.level_default);
      ASSERT_FALSE(packed.empty());
      const auto n = static_cast<uint32_t>(in.size());
      for (size_t cut = 0; cut < packed.size(); cut += 1 + packed.size() / 300) {
        const Bytes shorter(packed.begin(), packed.begin() + static_cast<long>(cut));
        EXPECT_EQ(setup.unpack(shorter, n, nullptr), BC_E_DAMAGED)
            << codec.name << " cut to " << cut;
      }
      for (int flip = 0; flip < 300; ++flip) {
        Bytes damaged = packed;
        damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        const int16_t r = setup.unpack(damaged, n, nullptr);
        EXPECT_TRUE(r == BC_OK || r == BC_E_DAMAGED) << codec.name << " " << r;
      }
    }
  }
}

// Dictionaries from a damaged file: a zstd dictionary whose tables are
// damaged is refused; any bytes serve as raw content.
TEST(BlockCodec, DamagedDictionariesAreRefusedOrTakenAsContent) {
  const BLOCK_CODEC& zstd = codec_named("zstd");
  Bytes dict = trained(zstd);
  for (size_t at = 8; at < 64; ++at) dict[at] = 0xFF;
  BC_DICT* prepared = nullptr;
  EXPECT_EQ(zstd.dict_prepare(dict.data(), static_cast<uint32_t>(dict.size()), 3,
                              BC_FOR_COMPRESS | BC_FOR_DECOMPRESS, &prepared),
            BC_E_DAMAGED);
  const Bytes raw = random_block(5000);
  for (const char* name : {"zstd", "lz4"}) {
    const BLOCK_CODEC& codec = codec_named(name);
    Coder setup(codec, codec.level_default, &raw);
    const Bytes in = text(4096);
    const Bytes packed = setup.pack(in, codec.level_default);
    Bytes back;
    ASSERT_EQ(setup.unpack(packed, 4096, &back), BC_OK) << name;
    EXPECT_TRUE(back == in) << name;
  }
}

// One call of each kind with a work area and a dictionary made for it, each
// call that fails for want of memory made once more (the failure is then
// past): the first failure's status, BC_OK when none; BC_E_DAMAGED when a
// call failed otherwise or the block did not come back.
int16_t run_with_memory(const BLOCK_CODEC& codec, int16_t level, const Bytes* dict,
                        const Bytes& in) {
  int16_t first = BC_OK;
  auto attempt = [&](auto call) {
    int16_t r = call();
    if (r == BC_E_MEMORY) {
      first = BC_E_MEMORY;
      r = call();
    }
    return r == BC_OK;
  };
  BC_WORK* work = codec.work_create();
  if (work == nullptr) {
    first = BC_E_MEMORY;
    work = codec.work_create();
  }
  BC_DICT* prepared = nullptr;
  Bytes out(codec.bound(static_cast<uint32_t>(in.size())));
  Bytes back(in.size());
  uint32_t size = 0;
  const auto n = static_cast<uint32_t>(in.size());
  const bool ok =
      work != nullptr &&
      (dict == nullptr || attempt([&] {
         return codec.dict_prepare(dict->data(), static_cast<uint32_t>(dict->size()), level,
                                   BC_FOR_COMPRESS | BC_FOR_DECOMPRESS, &prepared);
       })) &&
      attempt([&] { return codec.compress(in.data(), n, out.data(), level, prepared, work, &size); }) &&
      attempt([&] { return codec.decompress(out.data(), size, back.data(), n, prepared, work); }) &&
      back == in;
  if (prepared != nullptr) codec.dict_release(prepared);
  codec.work_release(work);
  return ok ? first : BC_E_DAMAGED;
}

// Each allocation in turn fails: the call that met it says so, the same
// call made again succeeds, and every block is given back.
TEST(BlockCodec, EveryAllocationFailureIsReportedAndLeavesNothing) {
  const Bytes in = text(200000);
  for (uint8_t i = 0; i < block_codec_count(); ++i) {
    const BLOCK_CODEC& codec = *block_codec_at(i);
    const Bytes dict = codec.train != nullptr ? trained(codec) : Bytes{};
    for (const int16_t level : level_classes(codec)) {
      for (const bool with_dict : {false, true}) {
        if (with_dict && codec.train == nullptr) continue;
        SCOPED_TRACE(std::string(codec.name) + " level " + std::to_string(level) +
                     (with_dict ? " with dictionary" : ""));
        test::CountingMemory memory;
        long walked = 0;
        for (long nth = 1;; ++nth) {
          memory.fail_nth(nth);
          const long before = memory.calls();
          const int16_t r = run_with_memory(codec, level, with_dict ? &dict : nullptr, in);
          ASSERT_EQ(memory.live(), 0) << "allocation " << nth;
          if (memory.calls() - before < nth) {
            ASSERT_EQ(r, BC_OK);
            break;
          }
          ASSERT_EQ(r, BC_E_MEMORY) << "allocation " << nth;
          ++walked;
        }
        EXPECT_GT(walked, 0);
      }
    }
  }
}

// Threads share one prepared dictionary, each with the work areas it keeps;
// once they have ended nothing is left.
TEST(BlockCodec, ThreadsShareADictionaryAndReleaseTheirWorkAreas) {
  const Bytes in = text(16 << 10);
  for (const char* name : {"zstd", "lz4"}) {
    const BLOCK_CODEC& codec = codec_named(name);
    const Bytes dict = trained(codec);
    test::CountingMemory memory;
    BC_DICT* prepared = nullptr;
    ASSERT_EQ(codec.dict_prepare(dict.data(), static_cast<uint32_t>(dict.size()),
                                 codec.level_default, BC_FOR_COMPRESS | BC_FOR_DECOMPRESS,
                                 &prepared),
              BC_OK);
    constexpr int THREADS = 4;
    std::vector<int> wrong(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&, t] {
        BC_WORK* work = block_codec_thread_work(&codec);
        if (work == nullptr || block_codec_thread_work(&codec) != work) ++wrong[t];
        for (int k = 0; k < 20 && work != nullptr; ++k) {
          Bytes out(codec.bound(static_cast<uint32_t>(in.size())));
          Bytes back(in.size());
          uint32_t size = 0;
          if (codec.compress(in.data(), static_cast<uint32_t>(in.size()), out.data(),
                             codec.level_default, prepared, work, &size) != BC_OK ||
              codec.decompress(out.data(), size, back.data(), static_cast<uint32_t>(in.size()),
                               prepared, work) != BC_OK ||
              back != in)
            ++wrong[t];
        }
      });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(wrong[t], 0) << name << " thread " << t;
    codec.dict_release(prepared);
    EXPECT_EQ(memory.live(), 0) << name;
  }
}

TEST(BlockCodec, ThisThreadKeepsOneWorkAreaPerCodecUntilReleased) {
  test::CountingMemory memory;
  const BLOCK_CODEC& zstd = codec_named("zstd");
  const BLOCK_CODEC& lz4 = codec_named("lz4");
  BC_WORK* z = block_codec_thread_work(&zstd);
  BC_WORK* l = block_codec_thread_work(&lz4);
  ASSERT_NE(z, nullptr);
  ASSERT_NE(l, nullptr);
  EXPECT_NE(static_cast<void*>(z), static_cast<void*>(l));
  EXPECT_EQ(block_codec_thread_work(&zstd), z);
  EXPECT_EQ(block_codec_thread_work(nullptr), nullptr);
  block_codec_release_work();
  EXPECT_EQ(memory.live(), 0);
}

}  // namespace
}  // namespace revaro
