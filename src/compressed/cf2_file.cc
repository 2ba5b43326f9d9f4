/*
 * Keeps the table that maps handles to open-file records, with the block size new files get and
 * the sizes of a handle's buffers.
 */
#include "compressed/cf2_file.h"

#include "base/memory.h"
#include "base/slots.h"
#include "codec/block_codec.h"
#include "compressed/cf2.h"
#include "compressed/cf_format.h"

namespace revaro {

namespace {

SLOT_TABLE g_table = nullptr;
uint32_t g_block_size = 16384;

}  // namespace

uint32_t cf2_block_room(uint32_t block_size) {
  return block_size + CF_BUFFER_SLACK;
}

// The larger of the codec's worst case and a raw block with slack, as the buffer may hold either.
uint32_t cf2_packed_room(uint32_t block_size) {
  const uint32_t codec = bc_room(block_size);
  const uint32_t slack = cf2_block_room(block_size);
  return codec > slack ? codec : slack;
}

CF2_FILE* cf2_file(int16_t handle) {
  return static_cast<CF2_FILE*>(slot_record(g_table, handle));
}

int16_t cf2_acquire() {
  return slot_acquire(&g_table, SLOT_ANY, sizeof(CF2_FILE), mem_alloc,
                      mem_free);
}

void cf2_release(int16_t handle) { slot_release(g_table, handle, mem_free); }

bool cf2_block_size_valid(int64_t block_size) {
  // A power of two shares no bit with the number below it: 16384 & 16383 is 0, but 12288 & 12287
  // is 8192.
  return block_size >= CF2_MIN_BLOCK_SIZE && block_size <= CF2_MAX_HELD_BLOCK &&
         (block_size & (block_size - 1)) == 0;
}

void cf2_configure(uint32_t block_size) {
  if (cf2_block_size_valid(block_size)) g_block_size = block_size;
}

uint32_t cf2_configured_block_size() { return g_block_size; }

}  // namespace revaro
