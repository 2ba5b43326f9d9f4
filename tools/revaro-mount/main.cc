// revaro-mount: shows the files under a directory, plain or compressed
// alike, as plain files to every program.
//
//   revaro-mount SRC MOUNTPOINT [-f] [-o plain] [-o format=1|2] [-o block=N]
//                [-o codec=NAME] [-o level=N] [-o cache=KB] [-o threads=N] [-o checksums|nochecksums]
//                [-o other mount options]
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "mount_fs.h"

namespace {

// Formats of new compressed files, and the block sizes the second takes:
// powers of two within these bounds.
constexpr int FORMAT_FIRST = 1;
constexpr int FORMAT_SECOND = 2;
constexpr int FORMAT2_MIN_BLOCK = REVARO_FORMAT2_MIN_BLOCK_SIZE;
constexpr int FORMAT2_MAX_BLOCK = REVARO_FORMAT2_MAX_BLOCK_SIZE;
// New files of format 2 without -o codec, -o level or -o block: zstd at
// level 1 in blocks of 16 KiB. A mount's files are rewritten in place, and
// a 4 KiB overwrite repacks its whole block: these pack text and logs to
// within a few hundredths of larger blocks and levels while overwrites run
// at seven tenths of lz4's rate and three times that of 64 KiB blocks
// (bench/defaults_bench.cc).
constexpr int FORMAT2_CODEC = REVARO_CODEC_ZSTD;
constexpr int FORMAT2_LEVEL = 1;
constexpr int FORMAT2_BLOCK = 16384;
// Block and level not given.
constexpr int BLOCK_AUTO = INT_MIN;
constexpr int LEVEL_AUTO = INT_MIN;

struct CodecName {
  const char* name;
  int codec;
  int level_min;  // equal to level_max: no levels to choose
  int level_max;
};
const CodecName CODECS[] = {
    {"native", REVARO_CODEC_NATIVE, 0, 0},
    {"zstd", REVARO_CODEC_ZSTD, REVARO_ZSTD_MIN_LEVEL, REVARO_ZSTD_MAX_LEVEL},
    {"lz4", REVARO_CODEC_LZ4, REVARO_LZ4_MIN_LEVEL, REVARO_LZ4_MAX_LEVEL},
};

// Threads a writer packs its blocks on by default, at most: a mount serves
// many files at once.
constexpr unsigned WRITER_THREADS = 4;

struct Arguments {
  char* source = nullptr;
  char* mount_point = nullptr;
  int plain = 0;
  int checksums = 1;
  int format = FORMAT_FIRST;
  int block = BLOCK_AUTO;
  char* codec = nullptr;  // null: native, or FORMAT2_CODEC in format 2
  int level = LEVEL_AUTO;
  int cache = REVARO_DEFAULT_CACHE_KB;
  int threads = -1;  // -1: one per core, up to WRITER_THREADS
  int help = 0;
  int version = 0;
};

enum { KEY_HELP, KEY_VERSION };

#define REVARO_OPT(text, field, value) {text, offsetof(Arguments, field), value}
const struct fuse_opt OPTIONS[] = {
    REVARO_OPT("plain", plain, 1),
    REVARO_OPT("checksums", checksums, 1),
    REVARO_OPT("nochecksums", checksums, 0),
    REVARO_OPT("format=%d", format, 0),
    REVARO_OPT("block=%d", block, 0),
    REVARO_OPT("codec=%s", codec, 0),
    REVARO_OPT("level=%d", level, 0),
    REVARO_OPT("cache=%d", cache, 0),
    REVARO_OPT("threads=%d", threads, 0),
    FUSE_OPT_KEY("-h", KEY_HELP),
    FUSE_OPT_KEY("--help", KEY_HELP),
    FUSE_OPT_KEY("-V", KEY_VERSION),
    FUSE_OPT_KEY("--version", KEY_VERSION),
    FUSE_OPT_END,
};
#undef REVARO_OPT

const char USAGE[] =
    "usage: revaro-mount SRC MOUNTPOINT [options]\n"
    "\n"
    "Shows every file under SRC at MOUNTPOINT with its content, plain and\n"
    "compressed files alike, for reading and writing by any program. New\n"
    "files are stored compressed, with block checksums.\n"
    "\n"
    "options:\n"
    "  -f                 stay in the foreground (Ctrl-C unmounts)\n"
    "  -o plain           store new files plain\n"
    "  -o format=2        new compressed files of the second format: past\n"
    "                     2 GiB, sparse, every block checksummed\n"
    "                     (-o format=1, the default: the first)\n"
    "  -o block=N         block size of new compressed files (64..64512,\n"
    "                     default 16384; of the second format a power of\n"
    "                     two, 4096..1048576)\n"
    "  -o codec=NAME      block codec of new files of the second format:\n"
    "                     native, zstd (the default) or lz4\n"
    "  -o level=N         the codec's level (zstd -7..19, default 1 when\n"
    "                     the codec is not named, else 3; lz4 -15..12)\n"
    "  -o nochecksums     new compressed files without block checksums\n"
    "                     (-o checksums, the default: with them)\n"
    "  -o cache=KB        block cache per open file (1..2048, default 1024)\n"
    "  -o threads=N       threads each writer packs its blocks on (0..64;\n"
    "                     default one per core, up to 4; 0: none)\n"
    "  -o allow_other     let other users in (needs user_allow_other)\n"
    "  -o ro, -d, -s ...  the usual mount options\n"
    "\n"
    "Unmount with: fusermount3 -u MOUNTPOINT\n";

int option(void* data, const char* arg, int key, struct fuse_args*) {
  auto* args = static_cast<Arguments*>(data);
  switch (key) {
    case FUSE_OPT_KEY_NONOPT:
      if (args->source == nullptr) {
        args->source = strdup(arg);
        return 0;  // taken: the mount point is the next one
      }
      if (args->mount_point == nullptr) args->mount_point = strdup(arg);
      return 1;  // kept for the file system library
    case KEY_HELP:
      args->help = 1;
      return 0;
    case KEY_VERSION:
      args->version = 1;
      return 0;
    default:
      return 1;
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  struct fuse_args fargs = FUSE_ARGS_INIT(argc, argv);
  Arguments args;
  // What parsing allocates goes on every way out, --help and errors too.
  struct Parsed {
    fuse_args* fargs;
    Arguments* args;
    ~Parsed() {
      fuse_opt_free_args(fargs);
      std::free(args->source);
      std::free(args->mount_point);
      std::free(args->codec);
    }
  } parsed{&fargs, &args};
  if (fuse_opt_parse(&fargs, &args, OPTIONS, option) != 0) return 2;
  if (args.help) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (args.version) {
    std::printf("revaro-mount %s\n", REVARO_TOOL_VERSION);
    return 0;
  }
  if (args.source == nullptr) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  if (args.format != FORMAT_FIRST && args.format != FORMAT_SECOND) {
    std::fprintf(stderr, "revaro-mount: format %d is neither %d nor %d\n", args.format,
                 FORMAT_FIRST, FORMAT_SECOND);
    return 2;
  }
  const CodecName* codec = &CODECS[0];
  if (args.codec != nullptr || args.format == FORMAT_SECOND) {
    codec = nullptr;
    for (const CodecName& line : CODECS)
      if (args.codec != nullptr ? std::strcmp(args.codec, line.name) == 0
                                : line.codec == FORMAT2_CODEC)
        codec = &line;
  }
  if (codec == nullptr) {
    std::fprintf(stderr, "revaro-mount: codec %s is none of native, zstd, lz4\n", args.codec);
    return 2;
  }
  if (codec->codec != REVARO_CODEC_NATIVE && args.format != FORMAT_SECOND) {
    std::fprintf(stderr, "revaro-mount: codec %s packs files of format 2 only (-o format=2)\n",
                 codec->name);
    return 2;
  }
  if (args.level != LEVEL_AUTO &&
      (args.level < codec->level_min || args.level > codec->level_max)) {
    std::fprintf(stderr, "revaro-mount: level %d of codec %s is not within %d..%d\n", args.level,
                 codec->name, codec->level_min, codec->level_max);
    return 2;
  }
  if (args.level == LEVEL_AUTO)
    args.level = args.codec == nullptr && args.format == FORMAT_SECOND ? FORMAT2_LEVEL : 0;
  if (args.block == BLOCK_AUTO)
    args.block = args.format == FORMAT_SECOND ? FORMAT2_BLOCK : REVARO_DEFAULT_FILE_BLOCK_SIZE;
  if (args.format == FORMAT_SECOND) {
    if (args.block < FORMAT2_MIN_BLOCK || args.block > FORMAT2_MAX_BLOCK ||
        (args.block & (args.block - 1)) != 0) {
      std::fprintf(stderr,
                   "revaro-mount: block size %d of format 2 is not a power of two "
                   "within %d..%d\n",
                   args.block, FORMAT2_MIN_BLOCK, FORMAT2_MAX_BLOCK);
      return 2;
    }
  } else if (args.block < REVARO_MIN_FILE_BLOCK_SIZE ||
             args.block > REVARO_MAX_FILE_BLOCK_SIZE) {
    std::fprintf(stderr, "revaro-mount: block size %d is not within %d..%d\n", args.block,
                 REVARO_MIN_FILE_BLOCK_SIZE, REVARO_MAX_FILE_BLOCK_SIZE);
    return 2;
  }
  if (args.threads < -1 || args.threads > REVARO_MAX_THREADS) {
    std::fprintf(stderr, "revaro-mount: %d threads is not within 0..%d\n", args.threads,
                 REVARO_MAX_THREADS);
    return 2;
  }
  if (args.cache < 1 || args.cache > 2048) {
    std::fprintf(stderr, "revaro-mount: cache size %d KB is not within 1..2048\n",
                 args.cache);
    return 2;
  }
  char resolved[PATH_MAX];
  struct stat st;
  if (realpath(args.source, resolved) == nullptr || stat(resolved, &st) != 0) {
    std::fprintf(stderr, "revaro-mount: %s: %s\n", args.source, std::strerror(errno));
    return 1;
  }
  if (!S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "revaro-mount: %s: not a directory\n", args.source);
    return 1;
  }
  std::string root = resolved;
  if (root == "/") root.clear();
  revaro::mount::CreateOptions create;
  create.compressed = args.plain == 0;
  create.checksums = args.checksums != 0;
  create.format2 = args.format == FORMAT_SECOND;
  create.block_size = args.block;
  create.codec = codec->codec;
  create.level = args.level;
  create.cache_kb = args.cache;
  create.writer_threads =
      args.threads >= 0
          ? args.threads
          : static_cast<int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, WRITER_THREADS));
  char mounted[PATH_MAX];
  const std::string mount_point = args.mount_point == nullptr ? std::string()
                                  : realpath(args.mount_point, mounted) != nullptr
                                      ? mounted
                                      : args.mount_point;
  auto mount_state = std::make_unique<revaro::mount::MountState>(root, mount_point, create);
  // Permissions are the source files' own, checked by the kernel.
  fuse_opt_add_arg(&fargs, "-odefault_permissions");
  fuse_opt_add_arg(&fargs, "-ofsname=revaro");
  // As many idle workers as libfuse starts at most (10), said out loud:
  // left unset, this libfuse warns of an invalid limit at every start. A
  // user's own -o max_idle_threads comes later and wins.
  fuse_opt_insert_arg(&fargs, 1, "-omax_idle_threads=10");
  const int result = fuse_main(fargs.argc, fargs.argv,
                               revaro::mount::mount_operations(), mount_state.get());
  return result;
}
