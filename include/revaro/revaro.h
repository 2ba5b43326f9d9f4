/*
 * revaro: byte-addressed random read and write access to files that may be
 * stored compressed.
 *
 * A program opens a file by path with ZKW_OPEN and gets a small handle; it
 * then reads, writes, seeks, measures, flushes and closes the file through the
 * other functions exactly as a plain file. Whether a file is stored plain or
 * compressed is chosen when it is created and recognised at every open.
 *
 * Every function but ZKW_VERSION returns a ZKW_STATUS: 0 on success, else the
 * first failure met during the call.
 *
 * Threads: every function may be called from any thread, and a handle may be
 * used from a thread other than the one that opened it; each call returns its
 * own status. Calls on different files run side by side, and so do calls on
 * read-only handles of one file. A call on a handle opened for writing runs
 * alone among the calls on its file, and calls on one handle run one at a
 * time, each whole: they do not mix, but their order is the threads' own, so
 * a program that needs a seek and the read after it to stay together orders
 * them itself. The opens, ZKW_CLOSE, ZKW_EXISTS, the copies, the checks and
 * the window functions change state the whole process shares and run alone.
 * The copies (ZKW_COPY, revaro_copy, revaro_compact) let calls on other files
 * go on while they move bytes, and stand aside entirely while a window
 * procedure runs (see revaro/window.h), and revaro_check while its callback
 * runs: such code may call the library, or wait for a thread that does.
 *
 * Writers and readers: a compressed file has one writer at a time; a second
 * open for writing, in this process or another, fails with ZKW_E_OPEN
 * (readers may still open it). A handle that only reads a file another
 * handle writes (in any process, plain or compressed) reads at each call
 * the bytes of one commit: never a mix, never bytes not yet committed, and
 * a later commit no later than its first call after that commit returned;
 * it is never refused because a writer is busy. While no writer changes the
 * file this costs a load of memory per call. Not covered: readers beside a
 * plain file's second writer, and beside a writer of a revaro build that
 * predates this (both show their writes as they are made). A plain file
 * takes several writers, but only the first one's changes are journalled
 * against a crash (README, "Crash safety").
 *
 * Limits: a compressed file holds at most 65535 blocks, and its stored
 * blocks must fit in 1 GiB (2^30 - 1 bytes) on disk, and grows no further
 * than 2^31 - 1 bytes. A plain file grows to 2^43 - 1 bytes (8 TiB) through
 * the 64-bit functions (revaro_read64 and the rest); through the twelve
 * ZKW_* functions and the other 32-bit ones no file grows past 2^31 - 1
 * bytes (revaro_capacity).
 *
 * 32-bit results of a large plain file: ZKW_TELL, ZKW_LENGTH and ZKW_PLENGTH
 * refuse with ZKW_E_PARAM, storing nothing, when the position or length
 * does not fit 32 bits (never a wrapped value), as ZKW_SEEK refuses a
 * target that does not; ZKW_READ and ZKW_WRITE refuse with ZKW_E_PARAM a
 * transfer that would pass 2^31 - 1 (a read short of the count is the
 * file's end, never that limit).
 * Such a file opens through revaro_open only: ZKW_OPEN refuses it
 * (ZKW_E_SEEK) and ZKW_EXISTS cannot read it (kind -1), as always. The
 * 64-bit functions work on every handle, of ZKW_OPEN and revaro_open.
 */
#ifndef REVARO_REVARO_H
#define REVARO_REVARO_H

#include <stddef.h>
#include <stdint.h>

#if defined(REVARO_BUILDING)
#define REVARO_API __attribute__((visibility("default")))
#else
#define REVARO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status of a call: 0 is success, any other value the first failure. */
typedef int16_t ZKW_STATUS;

#define ZKW_OK 0           /* success */
#define ZKW_E_OPEN 1       /* the file cannot be opened or created */
#define ZKW_E_WRITE 2      /* a write to the file failed */
#define ZKW_E_READ 3       /* a read from the file failed */
#define ZKW_E_CLOSE 4      /* closing failed */
#define ZKW_E_SEEK 5       /* positioning failed */
#define ZKW_E_FORMAT 6     /* the compressed data is not valid */
#define ZKW_E_VERSION 7    /* wrong format version */
#define ZKW_E_MEMORY 8     /* out of memory or of handle slots */
#define ZKW_E_PARAM 9      /* an argument or handle was rejected */
#define ZKW_E_CANCELLED 10 /* the copy was stopped by the caller */
#define ZKW_E_OTHER 11     /* any other failure */

/* The library version, also the format version of compressed files. */
#define ZKW_LIBRARY_VERSION 110

/* The version of the library's releases and interfaces (that of its package
 * and its shared library), which the format version above does not follow. */
#define REVARO_VERSION_MAJOR 1
#define REVARO_VERSION_MINOR 1
#define REVARO_VERSION_PATCH 0
#define REVARO_VERSION_STRING "1.1.0"

/* ZKW_OPEN flags; other bits are ignored. */
#define ZKW_FLAG_CREATE 2 /* make a new, empty file (truncating), read-write */
#define ZKW_FLAG_WRITE 4  /* open an existing file read-write */
#define ZKW_FLAG_DURABLE 8    /* commits survive a crash of the system */
#define ZKW_FLAG_CHECKSUMS 16 /* blocks carry checksums, verified on reading */

/* ZKW_OPEN compression argument, looked at only with ZKW_FLAG_CREATE. */
#define ZKW_COMPRESSED 0
#define ZKW_PLAIN (-1)

/* ZKW_SEEK origins. */
#define ZKW_SEEK_SET 1 /* from the start of the file */
#define ZKW_SEEK_CUR 2 /* from the current position */
#define ZKW_SEEK_END 3 /* from the logical end */

/* ZKW_EXISTS file kinds besides a format version. */
#define ZKW_KIND_MISSING (-1) /* cannot be read, or not a regular file */
#define ZKW_KIND_PLAIN 0      /* not a compressed file of this library */
/* The version ZKW_EXISTS gives a compressed file of the second format, which
 * revaro_open opens and ZKW_OPEN refuses (ZKW_E_VERSION). */
#define REVARO_KIND_FORMAT2 200

/* Bounds of the ZKW_OPEN size arguments. */
#define ZKW_MIN_CACHE_KB 1
#define ZKW_MAX_CACHE_KB 2048
#define ZKW_MIN_BLOCK_SIZE 128
#define ZKW_MAX_BLOCK_SIZE 16384

/* Largest byte count of one ZKW_READ or ZKW_WRITE; 65535 marks a failure. */
#define ZKW_MAX_TRANSFER 65534
#define ZKW_TRANSFER_FAILED 65535

/* Progress record of ZKW_COPY: 24 bytes, packed, owned by the caller. */
#pragma pack(push, 1)
typedef struct ZKW_PROGRESS {
  uint16_t window;  /* window that receives the progress message */
  uint16_t message; /* message number */
  uint16_t wParam;  /* first message parameter */
  int32_t lParam;   /* second message parameter */
  int16_t cancel;   /* cleared by ZKW_COPY; set non-zero to stop the copy */
  int32_t total;    /* logical length of the source */
  int32_t physical; /* physical length of the source */
  int32_t done;     /* bytes copied so far */
} ZKW_PROGRESS;
#pragma pack(pop)

#if defined(__cplusplus)
static_assert(sizeof(ZKW_PROGRESS) == 24, "ZKW_PROGRESS is 24 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(ZKW_PROGRESS) == 24, "ZKW_PROGRESS is 24 bytes");
#endif

/* Opens (or with ZKW_FLAG_CREATE creates) the file at path; stores the new
 * handle, or -1 after a failure below the argument checks, in *handle. */
REVARO_API ZKW_STATUS ZKW_OPEN(int16_t* handle, const char* path, int16_t flags,
                               int16_t compression, int16_t cache_kb,
                               int16_t block_size);

/* Writes back every changed block, closes the file and frees the handle. */
REVARO_API ZKW_STATUS ZKW_CLOSE(int16_t handle);

/* Writes back every changed block, and the header and block map of a
 * compressed file. */
REVARO_API ZKW_STATUS ZKW_FLUSH(int16_t handle);

/* Moves the position by offset from origin (ZKW_SEEK_*); stores the new
 * position in *position when it is not null. */
REVARO_API ZKW_STATUS ZKW_SEEK(int16_t handle, int32_t offset, int16_t origin,
                               int32_t* position);

/* Reads up to count (0 to 65534) bytes at the position; stores the number
 * read, or 65535 on failure, in *done. Stops at the logical length. */
REVARO_API ZKW_STATUS ZKW_READ(int16_t handle, void* buffer, int32_t count,
                               int32_t* done);

/* Writes count (0 to 65534) bytes at the position; stores the number
 * written, or 65535 on failure, in *done. Extends the logical length. */
REVARO_API ZKW_STATUS ZKW_WRITE(int16_t handle, const void* buffer,
                                int32_t count, int32_t* done);

/* Stores the position in *position. */
REVARO_API ZKW_STATUS ZKW_TELL(int16_t handle, int32_t* position);

/* Stores the logical length, unflushed writes included, in *length. */
REVARO_API ZKW_STATUS ZKW_LENGTH(int16_t handle, int32_t* length);

/* Stores the physical length (the size on disk) in *length. */
REVARO_API ZKW_STATUS ZKW_PLENGTH(int16_t handle, int32_t* length);

/* Classifies path: *kind receives -1 (cannot be read, is not a regular
 * file, or a read or an allocation failed while looking at it), 0 (plain) or
 * the format version of a compressed file; the lengths, when not null and
 * the kind is not -1, receive the logical and physical lengths (-1 for a
 * length of a file of format 2 past 2^31 - 1 bytes; a plain file past it is
 * of kind -1). Always returns ZKW_OK. */
REVARO_API ZKW_STATUS ZKW_EXISTS(const char* path, int16_t* kind,
                                 int32_t* logical, int32_t* physical);

/* Copies the logical content of source into target (or, with a null or
 * empty target, converts source in place), as a compressed (0) or plain (-1)
 * file, moving buffer_size bytes per step and reporting through progress. */
REVARO_API ZKW_STATUS ZKW_COPY(const char* source, const char* target,
                               int16_t buffer_size, int16_t compression,
                               ZKW_PROGRESS* progress);

/* Sets the logical length to length (0 to 2^31 - 1), as ftruncate does: a
 * shorter file loses what lay past the end (its space is reused by later
 * writes), a longer one reads as zeros up to the new end. The position does
 * not move. Takes effect on disk with the next flush or close. */
REVARO_API ZKW_STATUS revaro_truncate(int16_t handle, int32_t length);

/* Returns the library version, 110. */
REVARO_API int16_t ZKW_VERSION(void);

/* 1 when ZKW_COPY can convert path in place: path has at most 149
 * characters and still fits once "." and 3 digits replace its extension
 * (from the last dot of its last component; the whole name when it has
 * none), which is the name the new file is built under; else 0. */
REVARO_API int revaro_temporary_name_fits(const char* path);

/* Appended to a file's name to name its rollback journal ("NAME.rvj"),
 * which stands beside the file while a handle has written to it, and after
 * a crash until the next open puts the saved bytes back. A name longer than
 * 251 bytes gives its journal a shortened name of at most 255 bytes: its
 * first bytes, "~" and 16 hex digits of a hash of it, then the suffix
 * (docs/format.md; revaro_journal_name forms either). */
#define REVARO_JOURNAL_SUFFIX ".rvj"

/* The name of the rollback journal of the file path (path with
 * REVARO_JOURNAL_SUFFIX appended, or the shortened name of a long one),
 * written with its terminating zero into name when its length is below
 * size; returns that length, or -1 when path is null or empty, or memory
 * ran out. */
REVARO_API int32_t revaro_journal_name(const char* path, char* name,
                                       int32_t size);

/*
 * Extended open and copy: the settings of a handle in one record, with
 * compressed-file blocks up to 64512 bytes.
 *
 * size holds the bytes of the record the caller knows, normally
 * sizeof(REVARO_OPTIONS); fields that size does not cover take their
 * defaults, so a program built against an older, shorter record keeps
 * working. A size beyond this record is accepted when the bytes past it are
 * all zero (settings this library does not know are then unused), and
 * refused otherwise. The three size fields take their defaults when 0.
 */
typedef struct REVARO_OPTIONS {
  uint32_t size;            /* sizeof(REVARO_OPTIONS); at least 4 */
  uint32_t flags;           /* ZKW_FLAG_CREATE, _WRITE, _DURABLE, _CHECKSUMS;
                               REVARO_FLAG_NO_CHECKSUMS, _FORMAT2,
                               _NO_COMPACTING */
  int32_t compression;      /* ZKW_COMPRESSED or ZKW_PLAIN, for a new file */
  int32_t cache_kb;         /* block cache of the handle, 1 to 2048 KB */
  int32_t cache_block_size; /* cache block: a power of two, 128 to 16384 */
  int32_t file_block_size;  /* block of a new compressed file, 64 to 64512 */
  int32_t threads;          /* reading a compressed file ahead, packing
                               its blocks behind a writer: 0 to 64 */
  int32_t codec;            /* block codec of a new compressed file:
                               REVARO_CODEC_NATIVE (default), _ZSTD, _LZ4 */
  int32_t level;            /* the codec's level, 0 for its default */
} REVARO_OPTIONS;

#if defined(__cplusplus)
static_assert(sizeof(REVARO_OPTIONS) == 36, "REVARO_OPTIONS is 36 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(REVARO_OPTIONS) == 36, "REVARO_OPTIONS is 36 bytes");
#endif

/* Block codecs of a new compressed file (the record's codec), each block
 * packed on its own. The codec and its level are those of the file for its
 * life: later writers pack with them. A codec other than the native one
 * makes the new file one of format 2 (REVARO_FLAG_FORMAT2 is implied).
 * Levels: native has only 0; zstd takes -7 to 19 (default 3); LZ4 takes
 * -15 to 12, where 0 (the default) and below are its fast compressor (each
 * step below 0 faster, packing less) and 1 to 12 its high-compression one.
 * A codec or level outside these is refused (ZKW_E_PARAM); an existing
 * file whose header names a codec, level or dictionary this library does
 * not read is refused with ZKW_E_VERSION. */
#define REVARO_CODEC_NATIVE 0
#define REVARO_CODEC_ZSTD 1
#define REVARO_CODEC_LZ4 2
/* The levels each codec with levels takes. */
#define REVARO_ZSTD_MIN_LEVEL (-7)
#define REVARO_ZSTD_MAX_LEVEL 19
#define REVARO_LZ4_MIN_LEVEL (-15)
#define REVARO_LZ4_MAX_LEVEL 12

/* A record's flag bit: a compressed file revaro_open or revaro_copy creates
 * carries no block checksums. Without it such a file carries them, as if
 * ZKW_FLAG_CHECKSUMS were given (ZKW_OPEN and ZKW_COPY, which take no
 * record, create files without). Both bits at once are refused
 * (ZKW_E_PARAM). */
#define REVARO_FLAG_NO_CHECKSUMS 32

/* A record's flag bit: a compressed file revaro_open or revaro_copy creates
 * is of format 2 (64-bit lengths, a paged block map, every block
 * checksummed), with file_block_size a power of two from 4096 to 1048576.
 * Whatever the flags, revaro_open (and the copies' source) opens an
 * existing file of format 2; ZKW_OPEN refuses one with ZKW_E_VERSION. */
#define REVARO_FLAG_FORMAT2 64

/* Bounds of a format-2 file's block size (file_block_size): a power of two
 * within them. */
#define REVARO_FORMAT2_MIN_BLOCK_SIZE 4096
#define REVARO_FORMAT2_MAX_BLOCK_SIZE 1048576

/* A record's flag bit: a handle's commits to a compressed file (either
 * format) leave its layout as it is. Without it (the default of revaro_open; ZKW_OPEN
 * never does this), each commit that changes the file also gives space
 * back: free space at the end of the file is cut off, and while more than
 * a tenth of the file is free, up to an eighth of the bytes of blocks the
 * commit stores move from the end into free space lower down. The content, the
 * statuses and the file's soundness are the same either way. */
#define REVARO_FLAG_NO_COMPACTING 128

/* A record's flag bit: a format-2 file revaro_copy (or revaro_compact)
 * creates with a codec that takes a dictionary (zstd, LZ4) gets one of its
 * own, trained from blocks spread evenly over the source (at most 8 MiB of
 * them) and kept only where the bytes it saves, less its own, come to a
 * hundredth of the packed file; the file then stores it once, before its
 * blocks, and every writer packs with it. A source of format 2 with a
 * dictionary of the same codec keeps its own unless a new one packs a
 * hundredth smaller. Without the bit no dictionary is made; revaro_open
 * takes the bit and makes none (it has no content to learn from: see
 * revaro_dictionary_train). */
#define REVARO_FLAG_DICTIONARY 256

/* Defaults of the record's fields (flags 0, compressed, no threads). */
#define REVARO_DEFAULT_CACHE_KB 1024
#define REVARO_DEFAULT_CACHE_BLOCK_SIZE 16384
#define REVARO_DEFAULT_FILE_BLOCK_SIZE 16384
/* Bounds of the record's fields. */
#define REVARO_MIN_FILE_BLOCK_SIZE 64
#define REVARO_MAX_FILE_BLOCK_SIZE 64512
#define REVARO_MAX_THREADS 64

/* threads: with 1 or more, a sequential reader of a compressed file gets
 * the next stored blocks read and expanded on that many threads of the
 * handle's own, while it consumes the current one (blocks of about 256 KiB
 * per thread, 129 at most, each held stored and expanded beyond the
 * cache), for as long as that saves the reader a quarter of its time on a
 * block or more and its blocks are not read in less time than a hand-over
 * between threads takes; random reads start nothing. Results, and the
 * file's bytes after every commit, are those of a handle without. The
 * threads start once a sequential run of reads passes 64 KiB and end at
 * ZKW_CLOSE; 0 (the default) starts none.
 *
 * A handle that writes a compressed file (either format, any codec) packs
 * the blocks it stores on that many threads of its own while the caller
 * goes on writing, and stores them (records, writes, map) on the caller's
 * thread in the order a handle without threads stores them, each before
 * anything that reads or changes the file: the file after every commit is
 * byte for byte the same for any number of threads. A commit (ZKW_FLUSH,
 * ZKW_CLOSE) waits for the blocks in flight; the overwrites a commit
 * stores are packed side by side. Beyond the cache the handle holds
 * threads + 1 blocks, each expanded and packed, and each thread a codec
 * work area. A store held back that fails (a write or an allocation of the
 * file) fails the call that stores it, with its status: a later write past
 * a block, a read of that block, a cut or the commit, not the write that
 * filled the block; the block stays held and the next commit stores it
 * again. A block a thread cannot pack (no memory for its work area) is
 * stored raw, as a handle without threads stores it then. The threads
 * start at the first block stored and end at ZKW_CLOSE. */

/* Fills the first size bytes of options (the fields they cover whole, at
 * most the whole record) with the defaults, and options->size with the
 * bytes filled; nothing when options is null or size below 4. */
REVARO_API void revaro_options_init_sized(REVARO_OPTIONS* options,
                                          uint32_t size);

/* Fills options with the defaults and its size. A program built against
 * this header calls revaro_options_init_sized with the size of its record;
 * the function of this name, which programs built when the record ended
 * at threads still call, fills those 28 bytes and no more. */
REVARO_API void revaro_options_init(REVARO_OPTIONS* options);
#define revaro_options_init(options) \
  revaro_options_init_sized((options), (uint32_t)sizeof(REVARO_OPTIONS))

/* As ZKW_OPEN, with the settings of options (null: the defaults). Flags,
 * compression and the file block size decide only when a file is created;
 * an existing file keeps its own kind, block size and checksums. A created
 * compressed file carries block checksums unless REVARO_FLAG_NO_CHECKSUMS
 * is given. */
REVARO_API ZKW_STATUS revaro_open(int16_t* handle, const char* path,
                                  const REVARO_OPTIONS* options);

/* As ZKW_COPY, with the settings of options (null: the defaults) for both
 * handles: the result's kind is options->compression, a compressed result
 * gets options->file_block_size, ZKW_FLAG_DURABLE applies to the result,
 * which carries block checksums unless REVARO_FLAG_NO_CHECKSUMS is given
 * (ZKW_FLAG_CREATE and
 * ZKW_FLAG_WRITE are implied and ignored). Each step moves the larger of
 * the two block sizes. */
REVARO_API ZKW_STATUS revaro_copy(const char* source, const char* target,
                                  const REVARO_OPTIONS* options,
                                  ZKW_PROGRESS* progress);

/* Stores in *capacity the largest logical length the open file can reach:
 * 65535 blocks of a compressed file, at most 2^31 - 1 bytes (the limit of
 * a plain file). A write past it is refused with ZKW_E_PARAM, writing
 * nothing. A compressed file's stored blocks must also fit in 2^30 - 1
 * bytes on disk; a block that does not fit fails when it is written back.
 * With block checksums their record (4 bytes a block) must fit as well: a
 * block it could then no longer follow fails when it is written back, with
 * ZKW_E_WRITE. */
REVARO_API ZKW_STATUS revaro_capacity(int16_t handle, int32_t* capacity);

/* Rewrites the compressed file at path in place, as a fresh copy of its
 * content with its own block size, so that space freed inside it by
 * rewriting is returned; the file keeps its permissions and times and is
 * replaced in one step only once the new form is complete. flags: 0, or
 * ZKW_FLAG_DURABLE and ZKW_FLAG_CHECKSUMS as for revaro_copy; a file with
 * block checksums (valid or stale) gets valid ones whatever the flags.
 * Progress and cancelling as for ZKW_COPY. A file that is not compressed:
 * ZKW_E_PARAM. */
REVARO_API ZKW_STATUS revaro_compact(const char* path, int32_t flags,
                                     ZKW_PROGRESS* progress);

/* What the block checksums of a file are worth (revaro_checksums). A
 * compressed file created with ZKW_FLAG_CHECKSUMS carries one CRC-32C per
 * stored block, verified whenever the block is read (a mismatch fails the
 * read with ZKW_E_FORMAT) and kept up to date by every later writer of this
 * library. A writer that does not know them leaves them behind, and the
 * next open finds them stale. */
#define REVARO_CHECKSUMS_NONE 0  /* the file has none (plain, or created without) */
#define REVARO_CHECKSUMS_VALID 1 /* every stored block is verified when read */
#define REVARO_CHECKSUMS_STALE 2 /* changed since by a writer that did not keep them; not verified */

/* Stores in *state the REVARO_CHECKSUMS_* value of the open file: as found
 * at its open, valid also for a file this handle created with checksums. */
REVARO_API ZKW_STATUS revaro_checksums(int16_t handle, int32_t* state);

/* Stores in *codec and *level the block codec (REVARO_CODEC_*) and level
 * the open compressed file's blocks are packed with, as its header records
 * them (a file of format 1: REVARO_CODEC_NATIVE, 0). ZKW_E_PARAM for a
 * plain file or a null pointer. */
REVARO_API ZKW_STATUS revaro_codec(int16_t handle, int32_t* codec,
                                   int32_t* level);

/* Stores in *size the bytes of the open compressed file's dictionary, 0
 * when it has none (a file of format 1 never has one). ZKW_E_PARAM for a
 * plain file or a null pointer. */
REVARO_API ZKW_STATUS revaro_dictionary_size(int16_t handle, uint32_t* size);

/* Gives a format-2 file that revaro_open created (with a codec that takes
 * a dictionary, and nothing written to it yet) a dictionary of its own,
 * trained from the size bytes at samples, taken as the file's blocks would
 * cut them (the first 8 MiB of them), and kept by the rule of
 * REVARO_FLAG_DICTIONARY with the samples standing for the content: the
 * file then stores it before its blocks, and every writer packs with it.
 * ZKW_OK also where none pays (revaro_dictionary_size then gives 0);
 * ZKW_E_PARAM for a handle that is not of such a file, is read-only, holds
 * content or a dictionary already, or a null samples with a size. */
REVARO_API ZKW_STATUS revaro_dictionary_train(int16_t handle, const void* samples,
                                             size_t size);

/* The same for the file at path, opened read-only for the question (ZKW_OPEN's
 * statuses when it cannot be). */
REVARO_API ZKW_STATUS revaro_file_checksums(const char* path, int32_t* state);

/* Problems revaro_check reports. Record store: */
#define REVARO_PROBLEM_READ 1          /* the file could not be read here */
#define REVARO_PROBLEM_STORE_END 2     /* the store end is invalid or past the file */
#define REVARO_PROBLEM_CHUNK_SIZE 3    /* a chunk is too small or runs past the store end */
#define REVARO_PROBLEM_PREVIOUS_BIT 4  /* a previous-in-use bit disagrees with the chunk before */
#define REVARO_PROBLEM_FOOTER 5        /* a free chunk's footer does not point back to it */
#define REVARO_PROBLEM_FREE_NEIGHBOURS 6 /* two free chunks lie side by side */
#define REVARO_PROBLEM_LAST_IN_USE 7   /* the last-in-use bit disagrees with the last chunk */
#define REVARO_PROBLEM_FREE_TOTAL 8    /* the free total is not the sum of the free chunks */
#define REVARO_PROBLEM_TREE_LINK 9     /* a free-tree link leads to no free chunk */
#define REVARO_PROBLEM_TREE_ORDER 10   /* the free tree is out of (size, position) order */
#define REVARO_PROBLEM_TREE_BALANCE 11 /* a balance code or a height is wrong */
#define REVARO_PROBLEM_TREE_MISSING 12 /* a free chunk is not in the free tree */
/* Header record and block map: */
#define REVARO_PROBLEM_HEADER_RECORD 13 /* the header is not in an in-use record */
#define REVARO_PROBLEM_MAGIC 14        /* the header does not carry the magic */
#define REVARO_PROBLEM_BLOCK_SIZE 15   /* the block size is 0 or too large */
#define REVARO_PROBLEM_LENGTH 16       /* the length exceeds block count x block size */
#define REVARO_PROBLEM_MAP_PLACE 17    /* the block map does not fit in the file */
#define REVARO_PROBLEM_ENTRY_RECORD 18 /* a block's record is not a record of the store */
#define REVARO_PROBLEM_ENTRY_FREE 19   /* a block's record is not in use */
#define REVARO_PROBLEM_ENTRY_LENGTH 20 /* a stored length exceeds the block size or its record */
#define REVARO_PROBLEM_ENTRY_SHARED 21 /* two blocks, or a block and the header, share a record */
#define REVARO_PROBLEM_BLOCK_DECODE 22 /* a stored block does not expand to the block size */
#define REVARO_PROBLEM_HOT_JOURNAL 23  /* writes interrupted by a crash await rollback */
/* Block checksums (only while they are valid; stale ones are no damage): */
#define REVARO_PROBLEM_BLOCK_CHECKSUM 24  /* a block's stored bytes do not match its checksum */
#define REVARO_PROBLEM_CHECKSUM_RECORD 25 /* the checksums are not in an in-use record of their own */
/* Format 2: */
#define REVARO_PROBLEM_FORMAT2_HEADER 26 /* the header's seal or one of its fields is wrong */
#define REVARO_PROBLEM_MAP_PAGE 27       /* a map page is not a record, fails its checksum, or names blocks past the count */

/* One problem found by revaro_check: what (REVARO_PROBLEM_*), the byte offset
 * in the file where it shows (-1 when none), and the block concerned (-1
 * when none). */
typedef struct REVARO_PROBLEM {
  int16_t what;
  int32_t offset;
  int32_t block;
} REVARO_PROBLEM;

/* Receives each problem; returns 0 to go on, non-zero to stop the check.
 * Runs without the library's lock, so it may call the library. */
typedef int (*REVARO_CHECK_CALLBACK)(const REVARO_PROBLEM* problem,
                                     void* context);

/* revaro_check flags; other bits are ignored. */
#define REVARO_CHECK_EXPECT_COMPRESSED 1 /* a file without the magic is damaged, not plain */
/* The callback also receives progress, as problems of what
 * REVARO_PROBLEM_PROGRESS that are no problem: offset parts of block done
 * (blocks of a compressed file, bytes of a plain one; of a plain file past
 * 2^31 - 1 bytes, units of the least power of two bytes that brings its
 * length within 32 bits), from time to time and once all is done. A
 * problem past 2^31 - 1 bytes into the file has offset -1. */
#define REVARO_CHECK_PROGRESS 2
#define REVARO_PROBLEM_PROGRESS 0

/* Examines the file at path without changing it (read-only; a pending
 * journal is reported, never rolled back) and passes each problem found to
 * callback (when not null) with context. A compressed file: its record
 * store, header, block map and every stored block; a plain file: readable to
 * its end. Returns ZKW_OK when sound, ZKW_E_FORMAT when a problem was found,
 * or the status of what kept it from reading the file (ZKW_E_OPEN,
 * ZKW_E_READ, ZKW_E_SEEK, ZKW_E_MEMORY). */
REVARO_API ZKW_STATUS revaro_check(const char* path, int flags,
                                   REVARO_CHECK_CALLBACK callback,
                                   void* context);

/* A short description of a REVARO_PROBLEM_* value ("?" for others). */
REVARO_API const char* revaro_problem_text(int16_t what);

/* What revaro_probe finds a file to be (kind). */
#define REVARO_PROBE_PLAIN 0      /* no trace of a compressed file: its bytes are its content */
#define REVARO_PROBE_COMPRESSED 1 /* a compressed file that opens */
#define REVARO_PROBE_DAMAGED 2    /* looks like a damaged compressed file; cause says why */
/* The likely cause of a REVARO_PROBE_DAMAGED file. */
#define REVARO_CAUSE_NONE 0
#define REVARO_CAUSE_TRUNCATED 1    /* cut short: its store or block map reaches past its end */
#define REVARO_CAUSE_DAMAGED_START 2 /* its first bytes do not lead to the header further in */
#define REVARO_CAUSE_DAMAGED 3      /* carries the header's magic, yet does not open */

/* What revaro_probe found: kind and cause as above; expected, for a
 * truncated file, the least length the whole file has (-1 when unknown or
 * not truncated); header, for a damaged start, the byte offset of the
 * header record found further in (else -1); opens_as_plain, 1 when ZKW_OPEN
 * opens the file as plain (its header record out of reach), 0 when it
 * opens it as compressed or refuses it (ZKW_E_FORMAT: the header record
 * that its first bytes name carries the magic). */
typedef struct REVARO_PROBE {
  int16_t kind;
  int16_t cause;
  int32_t expected;
  int32_t header;
  int32_t opens_as_plain;
} REVARO_PROBE;

/* Tells whether the file at path is plain, compressed, or looks like a
 * compressed file that was cut short or damaged, which ZKW_OPEN and
 * ZKW_EXISTS take for plain when its header record is out of reach. Only
 * reads the file, as it stands (a journal a crash left beside it is not
 * rolled back; open the file first for that). ZKW_OK with *probe filled;
 * ZKW_E_PARAM for a null argument; ZKW_E_OPEN when path is missing or not a
 * regular file; ZKW_E_READ, ZKW_E_SEEK or ZKW_E_MEMORY when it could not be
 * examined (nothing is written through probe then). */
REVARO_API ZKW_STATUS revaro_probe(const char* path, REVARO_PROBE* probe);

/* Stores in *bytes the free space inside the open file: for a compressed
 * file the bytes that hold no block, which a fresh pack of its content
 * does not take and revaro_compact gives back (records that rewriting
 * freed and no block has taken again, and the unused ends of records whose
 * block was rewritten shorter); 0 for a plain file. Read from the file,
 * like ZKW_PLENGTH: blocks still changed in the cache are not counted
 * until they are written back. */
REVARO_API ZKW_STATUS revaro_free_space(int16_t handle, int32_t* bytes);

/* The cause of a failure: the system's error number (errno) of the system
 * call that failed, and a reason (REVARO_REASON_*) where the library itself
 * tells what is wrong. Statuses stay as they are; the cause only says more.
 * Notable error numbers: ENOENT (no such file), EISDIR (a directory), EACCES
 * (permission), ENAMETOOLONG, EEXIST, ENOSPC (the device is full), EDQUOT,
 * EROFS, EIO; EWOULDBLOCK with REVARO_REASON_LOCKED (another handle, in this
 * process or another, writes the compressed file: retry once it is closed). */
typedef struct REVARO_FAILURE {
  int32_t error_number; /* errno of the failed system call; 0 when none */
  int32_t reason;       /* REVARO_REASON_*; 0 when none */
} REVARO_FAILURE;

#define REVARO_REASON_NONE 0
#define REVARO_REASON_NOT_REGULAR 1 /* not a regular file (a FIFO, device or socket); no error number */
#define REVARO_REASON_LOCKED 2      /* the compressed file's writer is elsewhere; EWOULDBLOCK */
/* Reasons of remote objects (revaro_open of http://, https:// and s3:// names). */
#define REVARO_REASON_REMOTE_CHANGED 55     /* the object changed since it was opened; ESTALE */
#define REVARO_REASON_REMOTE_RESPONSE 56    /* the server answered other than asked: status, range or length; EPROTO */
#define REVARO_REASON_REMOTE_UNREACHABLE 57 /* connection faults or server errors past the retries; EIO */
#define REVARO_REASON_REMOTE_UNSUPPORTED 58 /* built without remote reading, or an address it cannot use; ENOTSUP */
#define REVARO_REASON_REMOTE_READ_ONLY 59   /* a remote object opens for reading only; EROFS */

/* Stores in *failure the cause of the failure of the calling thread's last
 * call of the library (other than this function and revaro_failure_text),
 * kept until the thread's next call: the first failure reported within it,
 * else the last system call that failed during it; zeros when nothing
 * failed. Meaningful after a call that returned a failure status (after a
 * success it may name a failure the call got past, as errno may). Nothing
 * for a null failure. */
REVARO_API void revaro_last_failure(REVARO_FAILURE* failure);

/* A short description of failure: the reason's when it has one, else the
 * system's text of its error number ("No such file or directory"); "" for
 * zeros or a null failure. The text stays valid until the thread's next
 * call of this function. */
REVARO_API const char* revaro_failure_text(const REVARO_FAILURE* failure);

/*
 * Transfers, positions and lengths in 64 bits, on any handle. Their
 * statuses are those of the 32-bit functions; a position or length past
 * what the file can hold (revaro_capacity64) is refused with ZKW_E_PARAM,
 * never wrapped. A call holds its handle for the whole transfer, however
 * large: other calls on the handle wait for it, not between its parts.
 */

/* Reads up to count bytes (any count; a buffer may be null only for 0) at
 * the position into buffer and stores the number read in *done, which is
 * less than count only where the logical length stops it (0 at or past the
 * end); the position moves past them. After a failure *done receives the
 * bytes read before it, which the position has moved past, and the status
 * names the failure. ZKW_E_PARAM for a null done, or at a position below 0
 * (nothing read). */
REVARO_API ZKW_STATUS revaro_read64(int16_t handle, void* buffer, size_t count,
                                    size_t* done);

/* Writes all count bytes (any count) of buffer at the position, which
 * moves past them, extending the logical length; ZKW_OK only when all were
 * taken. A write whose end lies past revaro_capacity64, or at a position
 * below 0, is refused with ZKW_E_PARAM before a byte is written. A failure
 * part way (a block that could not be read to fill it, memory) leaves the
 * bytes before it taken, as far as the position has moved (revaro_tell64),
 * and those after it not. A count of 0 past the end extends the file with
 * zeros to the position, as ZKW_WRITE does. */
REVARO_API ZKW_STATUS revaro_write64(int16_t handle, const void* buffer,
                                     size_t count);

/* Moves the position by offset from origin (ZKW_SEEK_*) and stores the new
 * position in *position when it is not null. The target must lie from 0 to
 * revaro_capacity64, or to 2^31 - 1 where that is more (past a compressed
 * file's end, as ZKW_SEEK takes); else ZKW_E_PARAM with the position
 * unchanged, and so for an unknown origin. */
REVARO_API ZKW_STATUS revaro_seek64(int16_t handle, int64_t offset, int origin,
                                    int64_t* position);

/* Stores the position in *position (negative only after ZKW_SEEK there). */
REVARO_API ZKW_STATUS revaro_tell64(int16_t handle, int64_t* position);

/* Stores the logical length, unflushed writes included, in *length. */
REVARO_API ZKW_STATUS revaro_length64(int16_t handle, int64_t* length);

/* As revaro_truncate, to a length from 0 to revaro_capacity64: a length
 * past it fails with ZKW_E_PARAM, changing nothing. */
REVARO_API ZKW_STATUS revaro_truncate64(int16_t handle, int64_t length);

/* Stores in *capacity the largest logical length the open file can reach
 * through the 64-bit functions: revaro_capacity's for a compressed file of
 * format 1, 2^32 blocks (at most 2^63 - 1 bytes) for one of format 2,
 * 2^43 - 1 for a plain one. */
REVARO_API ZKW_STATUS revaro_capacity64(int16_t handle, int64_t* capacity);

/* Stores revaro_free_space's bytes in *bytes, past 2^31 - 1 too (where
 * revaro_free_space fails). */
REVARO_API ZKW_STATUS revaro_free_space64(int16_t handle, int64_t* bytes);

#ifdef __cplusplus
}
#endif

#endif /* REVARO_REVARO_H */
