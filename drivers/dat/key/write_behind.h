// Writes kept in memory for files no other station can read.
//
// A table opened deny-read or deny-all in stream mode has nobody to show its
// bytes to before FLUSH, CLOSE or the end of stream mode, so its writes are
// kept here, keyed by the file they belong to, and put down later in order of
// offset, adjacent bytes in one call. Every read of such a file goes through
// ReadAt below, which lays the kept bytes over what the disk holds, so the
// table sees exactly what it would have seen had every write gone out at
// once; the file ends up with the same bytes either way.
#ifndef KOR_DRIVERS_DAT_KEY_WRITE_BEHIND_H
#define KOR_DRIVERS_DAT_KEY_WRITE_BEHIND_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/file.h"

namespace kor::dat::behind {

// How kept bytes finally reach the file (the journalling writer).
using Writer = std::function<platform::Status(platform::File&, uint64_t, std::span<const uint8_t>)>;

// From now on writes of `file` are kept (until Settle). `writer` puts them
// down when they are settled or when more than kMaxKeptBytes are kept.
void Defer(platform::File& file, Writer writer);
bool Deferred(const platform::File& file);

// Keeps a write when `file` is deferred (true), else leaves it to the caller.
// *status is the answer of an early write-out when the kept bytes outgrew
// their bound.
bool Keep(platform::File& file, uint64_t offset, std::span<const uint8_t> data,
          platform::Status* status);

// Writes out what is kept for `file`, lowest offset first; with
// keep_below > 0 the runs that start below that offset stay kept (the data
// file's header goes out after everything it counts). stop: the file is no
// longer deferred afterwards (also when a write failed: what was kept is
// dropped then, as an unbuffered write would have failed at once).
platform::Status Settle(platform::File& file, uint64_t keep_below, bool stop);

// A read that sees the kept bytes (beyond the disk's end too).
platform::Status ReadAt(platform::File& file, uint64_t offset, void* buffer, size_t n, size_t* got);

// The file's size as the table sees it.
platform::Status Size(const platform::File& file, uint64_t* size);

// Bytes kept across every file: an early write-out starts above this.
inline constexpr size_t kMaxKeptBytes = size_t{8} << 20;

}  // namespace kor::dat::behind

#endif
