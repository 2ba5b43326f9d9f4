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
 * first failure met during the call. Calls must not overlap: the library keeps
 * library-wide state and takes no locks.
 */
#ifndef REVARO_REVARO_H
#define REVARO_REVARO_H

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

/* ZKW_OPEN flags; other bits are ignored. */
#define ZKW_FLAG_CREATE 2 /* make a new, empty file (truncating), read-write */
#define ZKW_FLAG_WRITE 4  /* open an existing file read-write */

/* ZKW_OPEN compression argument, looked at only with ZKW_FLAG_CREATE. */
#define ZKW_COMPRESSED 0
#define ZKW_PLAIN (-1)

/* ZKW_SEEK origins. */
#define ZKW_SEEK_SET 1 /* from the start of the file */
#define ZKW_SEEK_CUR 2 /* from the current position */
#define ZKW_SEEK_END 3 /* from the logical end */

/* ZKW_EXISTS file kinds besides a format version. */
#define ZKW_KIND_MISSING (-1) /* cannot be opened for reading */
#define ZKW_KIND_PLAIN 0      /* not a compressed file of this library */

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

/* Classifies path: *kind receives -1 (cannot be read), 0 (plain) or the
 * format version of a compressed file; the lengths, when not null, receive
 * the logical and physical lengths. Always returns ZKW_OK. */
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

#ifdef __cplusplus
}
#endif

#endif /* REVARO_REVARO_H */
