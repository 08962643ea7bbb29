// The per-table log: appending a before-image, and reading a log back.
//
// A log is only ever appended to (while the transaction runs) or cut back from
// its end (while it is rolled back), and every guarded write waits until the
// image that undoes it is complete and flushed. So when a station dies, at
// most the LAST append of each log can be incomplete, and the write that
// append guarded never started. The append is ordered so that every point at
// which it can be cut off leaves a tail the reader recognises:
//
//   step  what the writer does                 a crash here (or a write torn
//                                              to its first half) leaves
//   ----  -----------------------------------  ----------------------------------
//    0    log ends at E after a complete       a complete log: its last trailer
//         image (or at 87: only the head)      has a file number != 0
//    1    SetSize(E + count + 8)               a zero tail (SetSize is all or
//         (the file grows with zeros)          nothing): last trailer number 0,
//                                              count 0
//    2    write the trailer {offset, count,    count 0 (torn: only the offset
//         number 0} at E + count               landed) or count = the image
//                                              length; number still 0
//    3    copy the saved bytes into            number 0, count known: the
//         [E, E + count), 512 at a time,       image may be partly zero
//         then flush the log
//    4    write the number (2 bytes) into the  number 0 (not written), or the
//         trailer                              full number: numbers are 1..255,
//                                              so a half write of the field
//                                              writes its whole low byte
//    5    flush the log                        -- (as step 4 done)
//    6    the guarded write                    a complete log; the image undoes
//                                              whatever part of the write landed
//
// An image with count 0 (a write at or past the end, undone by cutting the
// file back) skips steps 2 and 3 and writes its whole trailer in step 4: torn,
// only the offset lands and the number stays 0.
//
// Reading a log of size S >= 87 (shorter logs were cut while being created and
// never guarded anything; the caller handles them):
//
//   last trailer             meaning                   where the good part ends
//   -----------------------  ------------------------  ------------------------------
//   S == 87, all zero        empty log                 87
//   number != 0              complete                  S
//   number 0, count c != 0   cut after step 2          S - 8 - c
//   number 0, count 0        cut in steps 1..2 (or a   two bytes past the last
//                            count-0 image in step 4)  nonzero byte before S - 8:
//                                                      that byte is the low byte
//                                                      of the previous trailer's
//                                                      number, its high byte is 0
//                                                      (no nonzero byte: 87)
//
// A cut tail is dropped, never applied: its guarded write did not happen.
//
// The table holds for a station that dies (killed, or stopped by the fault
// switch): what it wrote stays, in order. A power cut may also lose or reorder
// writes that were not flushed yet; the flush before step 4 keeps a number
// from ever standing on disk in front of an image that is not there, and the
// flush in step 5 keeps the guarded write behind its image. A tail cut by a
// power cut in steps 1..3 can lack the count while holding image bytes; the
// walk below then almost always finds the structure broken (KOR_ERR_ROLLBACK)
// rather than taking image bytes for trailers.
// From the good end the trailers are walked back: each must carry a nonzero
// number and a count that keeps its image inside the log after the head, and
// the walk must land exactly on offset 87, behind the zero sentinel. Anything
// else -- a zero trailer anywhere but the sentinel, an image reaching into the
// head, a tail longer than one image -- means the log cannot be trusted
// (KOR_ERR_ROLLBACK).
// Which file each number names, and whether the images fit those files, is
// checked against the journal before anything is applied (rollback.cc).
#include <algorithm>
#include <cerrno>

#include "txn/internal.h"

namespace kor::dat::txn::detail {

namespace p = kor::platform;

p::Status WriteLogHead(p::File& log, std::string_view journal_path) {
  auto path = EncodePath(journal_path);
  if (!path) return p::Status(ENAMETOOLONG);
  std::array<uint8_t, layout::kLogHeadSize> head{};
  std::copy(path->begin(), path->end(), head.begin() + layout::kLogPath);
  // head[kLogSentinel..] stays zero: the sentinel.
  p::Status st = log.WriteAt(0, head.data(), head.size());
  if (st.ok()) st = log.Flush();
  return st;
}

p::Status AppendImage(p::File& log, uint64_t* end, p::File& source, const Trailer& t) {
  const uint64_t e = *end;
  const uint64_t trailer_at = e + t.count;
  p::Status st = log.SetSize(trailer_at + layout::kTrailerSize);  // step 1
  auto write_trailer = [&](const Trailer& tr) {
    auto b = EncodeTrailer(tr);
    return log.WriteAt(trailer_at, b.data(), b.size());
  };
  if (t.count == 0) {
    if (st.ok()) st = write_trailer(t);  // step 4 alone
  } else {
    Trailer provisional = t;
    provisional.file = 0;
    if (st.ok()) st = write_trailer(provisional);  // step 2
    std::array<uint8_t, layout::kCopyChunk> chunk;
    for (uint32_t done = 0; st.ok() && done < t.count;) {  // step 3
      size_t n = std::min<size_t>(chunk.size(), t.count - done);
      st = ReadExact(source, uint64_t{t.offset} + done, std::span(chunk.data(), n));
      if (st.ok()) st = log.WriteAt(e + done, chunk.data(), n);
      done += static_cast<uint32_t>(n);
    }
    // The number must not reach the disk before the bytes it vouches for.
    if (st.ok()) st = log.Flush();
    if (st.ok()) {  // step 4
      uint8_t number[2];
      PutLe16(number, t.file);
      st = log.WriteAt(trailer_at + layout::kTrFile, number, sizeof number);
    }
  }
  if (st.ok()) st = log.Flush();  // step 5
  if (st.ok()) {
    *end = trailer_at + layout::kTrailerSize;
  } else {
    // Best effort: a tail left behind is recognised as cut (number 0) anyway,
    // and the next append starts at e again.
    (void)log.SetSize(e);
  }
  return st;
}

int ReadLogHead(p::File& log, std::string* journal_path) {
  std::array<uint8_t, layout::kLogHeadSize> head;
  if (!ReadExact(log, 0, head).ok()) return KOR_ERR_ROLLBACK;
  auto path = DecodePath(std::span<const uint8_t, layout::kPathSize>(head.data() + layout::kLogPath,
                                                                     layout::kPathSize));
  if (!path) return KOR_ERR_ROLLBACK;
  for (size_t i = layout::kLogSentinel; i < layout::kLogHeadSize; ++i)
    if (head[i] != 0) return KOR_ERR_ROLLBACK;
  *journal_path = std::move(*path);
  return 0;
}

namespace {

p::Status ReadTrailer(p::File& log, uint64_t end, Trailer* t) {
  std::array<uint8_t, layout::kTrailerSize> b;
  p::Status st = ReadExact(log, end - layout::kTrailerSize, b);
  if (st.ok()) *t = DecodeTrailer(b);
  return st;
}

// The offset just past the last nonzero byte in [from, to), or from when all
// of them are zero.
p::Status LastNonzero(p::File& log, uint64_t from, uint64_t to, uint64_t* after) {
  std::vector<uint8_t> buf(4096);
  while (to > from) {
    uint64_t n = std::min<uint64_t>(buf.size(), to - from);
    uint64_t at = to - n;
    p::Status st = ReadExact(log, at, std::span(buf.data(), n));
    if (!st.ok()) return st;
    for (uint64_t i = n; i-- > 0;)
      if (buf[i] != 0) {
        *after = at + i + 1;
        return {};
      }
    to = at;
  }
  *after = from;
  return {};
}

}  // namespace

int ParseLog(p::File& log, LogContents* out) {
  *out = LogContents{};
  uint64_t size = 0;
  if (!log.Size(&size).ok() || size < layout::kLogHeadSize) return KOR_ERR_ROLLBACK;
  if (int rc = ReadLogHead(log, &out->journal_path); rc != 0) return rc;
  constexpr uint64_t kHead = layout::kLogHeadSize;
  constexpr uint64_t kTr = layout::kTrailerSize;

  // Where the complete images end.
  uint64_t good = size;
  if (size > kHead) {
    Trailer last;
    if (size < kHead + kTr || !ReadTrailer(log, size, &last).ok()) return KOR_ERR_ROLLBACK;
    if (last.file == 0) {
      out->torn = true;
      if (last.count != 0) {
        if (last.count > size - kTr - kHead) return KOR_ERR_ROLLBACK;
        good = size - kTr - last.count;
      } else {
        uint64_t after = 0;
        if (!LastNonzero(log, kHead, size - kTr, &after).ok()) return KOR_ERR_ROLLBACK;
        // after is one past the low byte of the previous trailer's number;
        // its high byte (zero) follows.
        good = after == kHead ? kHead : after + 1;
        if (good > size - kTr) return KOR_ERR_ROLLBACK;
      }
      // One append adds at most one image and its trailer.
      if (size - good > layout::kMaxImage + kTr) return KOR_ERR_ROLLBACK;
    }
  }
  out->valid_end = good;

  // Walk the complete images back to the sentinel.
  std::vector<Image> newest_first;
  for (uint64_t end = good; end > kHead;) {
    if (end < kHead + kTr) return KOR_ERR_ROLLBACK;
    Trailer t;
    if (!ReadTrailer(log, end, &t).ok()) return KOR_ERR_ROLLBACK;
    if (t.file == 0) return KOR_ERR_ROLLBACK;  // a zero trailer that is not the sentinel
    if (end - kTr - kHead < t.count) return KOR_ERR_ROLLBACK;
    uint64_t start = end - kTr - t.count;
    newest_first.push_back(Image{start, t});
    end = start;
  }
  out->images.assign(newest_first.rbegin(), newest_first.rend());
  return 0;
}

}  // namespace kor::dat::txn::detail
