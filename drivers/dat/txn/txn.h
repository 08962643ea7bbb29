// Transactions of the record-file driver: LOGOUT, COMMIT, ROLLBACK and the
// recovery of a transaction a dead station left behind.
//
// Two kinds of file, every integer little-endian:
//
// The journal "<dir>/<program>.TR$", held deny-all by the station whose
// transaction it is (the folder: profile section "ZXK21", key "KORTMP", else
// the program's own folder). One record per file taking part, in the order
// of their first writes:
//
//   OFFSET  SIZE  MEANING
//        0     2  file number (1..), given at the file's first write
//        2     2  number of the file whose log holds its before-images: a key
//                 or memo file names its table's data file, a data file itself
//        4    79  full path, NUL padded (78 characters at most)
//       83        next record
//
// The log "<table>.LOG", beside each data file taking part, held deny-all:
//
//   OFFSET  SIZE  MEANING
//        0    79  the journal's path, NUL padded: which transaction this is
//       79     8  a trailer of zeros, the sentinel a backward reader stops at
//       87     -  before-images, oldest first: the saved bytes, then a trailer
//
//   trailer (8 bytes, after its saved bytes, so the log reads backwards)
//        0     4  file offset the saved bytes came from
//        4     2  saved byte count; 0 when the write began at or past the end
//                 of the file: the file is cut back to the offset instead
//        6     2  file number (journal record); 0 in the sentinel, and in an
//                 image whose append a crash cut short (log.cc tells how)
//
// Every write of a file taking part goes through Transaction::Write (or
// SetSize), which saves what the write is about to change before it lets the
// write happen. ROLLBACK and recovery put the saved bytes back newest first and
// cut files back to their old ends; COMMIT deletes the journal and the logs.
// The deletion of the journal is the moment a transaction is over: a log whose
// journal is gone belongs to a finished transaction and is only removed.
//
// Codes answered (kor/errors.h): 0 success; KOR_ERR_JOURNAL the journal or a
// log cannot be created or written; KOR_ERR_TXN_ACTIVE a transaction is
// already under way (here or at another station); KOR_ERR_ROLLBACK a rollback
// is impossible (a file cannot be reopened, or a log or journal cannot be
// trusted; nothing is applied then).
#ifndef KOR_DRIVERS_DAT_TXN_TXN_H
#define KOR_DRIVERS_DAT_TXN_TXN_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kor/errors.h"
#include "platform/file.h"
#include "platform/status.h"

namespace kor::dat::txn {

// Status code of a guarded write that was refused because its before-image
// could not be saved (the write itself did not happen): a platform status,
// not a runtime code. ErrorCode turns it into KOR_ERR_JOURNAL.
inline constexpr int kJournalStatus = 10048;

// The runtime error of a failed write through this module: KOR_ERR_JOURNAL for
// a journal failure, the Windows error when it is 1..18, else
// KOR_ERR_ACCESS_DENIED. 0 for success.
int ErrorCode(const platform::Status& status);

// Stops the program with a code and a text (the driver passes Kor$rterr). When
// it returns (tests), the write that needed the journal fails with
// KOR_ERR_JOURNAL.
using FatalStop = std::function<void(int code, std::string_view text)>;

// ---------------------------------------------------------------------------
// On-disk layout.
// ---------------------------------------------------------------------------
namespace layout {
inline constexpr size_t kPathSize = 79;  // path fields, NUL padded (78 characters at most)
// Journal record.
inline constexpr size_t kRecordSize = 83;
inline constexpr size_t kRecFile = 0;   // 2: file number (1..)
inline constexpr size_t kRecOwner = 2;  // 2: number of the file whose log holds the images
inline constexpr size_t kRecPath = 4;   // 79: full path
// Log.
inline constexpr size_t kLogPath = 0;       // 79: journal path
inline constexpr size_t kLogSentinel = 79;  // 8: zero trailer
inline constexpr size_t kLogHeadSize = 87;  // first before-image starts here
// Trailer after each before-image.
inline constexpr size_t kTrailerSize = 8;
inline constexpr size_t kTrOffset = 0;  // 4: file offset of the saved bytes
inline constexpr size_t kTrCount = 4;   // 2: saved bytes; 0 = cut the file back to offset
inline constexpr size_t kTrFile = 6;    // 2: file number; 0 only in the sentinel
// Bytes move from a file into a log in chunks of this size, and back in
// chunks of kRestoreChunk.
inline constexpr size_t kCopyChunk = 512;
inline constexpr size_t kRestoreChunk = 2048;
// Largest before-image (the count is 16 bits): a longer change is saved as
// several images of whole chunks.
inline constexpr size_t kMaxImage = 127 * kCopyChunk;
// File numbers this writer hands out: 1..255, so that the high byte of a
// trailer's file number is always zero (the torn-tail rule in log.cc uses it).
inline constexpr uint16_t kMaxFileNumber = 255;
}  // namespace layout

struct Trailer {
  uint32_t offset = 0;
  uint16_t count = 0;
  uint16_t file = 0;
  bool operator==(const Trailer&) const = default;
};
std::array<uint8_t, layout::kTrailerSize> EncodeTrailer(const Trailer& t);
Trailer DecodeTrailer(std::span<const uint8_t, layout::kTrailerSize> bytes);

struct JournalRecord {
  uint16_t file = 0;
  uint16_t owner = 0;
  std::string path;
  bool operator==(const JournalRecord&) const = default;
};
// path must be 78 bytes or shorter.
std::array<uint8_t, layout::kRecordSize> EncodeRecord(const JournalRecord& r);
// nullopt for a record that cannot be one this module wrote: file or owner 0,
// an empty path, or bytes after the path's NUL.
std::optional<JournalRecord> DecodeRecord(std::span<const uint8_t, layout::kRecordSize> bytes);

// A 79-byte path field; nullopt when the path is longer than 78 bytes.
std::optional<std::array<uint8_t, layout::kPathSize>> EncodePath(std::string_view path);
// The text of a path field; nullopt when it is empty or not NUL padded.
std::optional<std::string> DecodePath(std::span<const uint8_t, layout::kPathSize> bytes);

// ---------------------------------------------------------------------------
// Names.
// ---------------------------------------------------------------------------
// The journal of a program: the directory from the profile (section "ZXK21",
// key "KORTMP", a '\' added when it ends in none) or else the program's own
// directory, the program's base name without its extension, ".TR$".
std::string JournalPath(std::string_view program_path);
// The log of a data file: its name with the extension ".LOG".
std::string LogPath(std::string_view data_path);
// A full path: '\' taken as '/', relative names completed from the current
// directory, "." and ".." resolved. The form kept in journals and compared.
std::string FullPath(std::string_view path);

// ---------------------------------------------------------------------------
// The transaction state of a driver library.
// ---------------------------------------------------------------------------
class Transaction {
 public:
  // program_path: whose journal this is (empty: the running executable).
  explicit Transaction(FatalStop fatal = {}, std::string program_path = {});
  // A transaction still running is left on disk as a crash leaves it (its
  // files are closed, not deleted), for the next station to roll back.
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void SetFatalStop(FatalStop fatal);
  void SetProgramPath(std::string program_path);

  bool active() const { return journal_.is_open() || !participants_.empty(); }
  const std::string& journal_path() const { return journal_path_; }

  // LOGOUT of one table: opens the journal when none is open yet and marks
  // the data file and its members (key and memo files) as taking part.
  // 0; KOR_ERR_JOURNAL the journal cannot be opened; KOR_ERR_TXN_ACTIVE a
  // journal of this program was left by a transaction that did not end (it is
  // rolled back first, then taken over; the table takes part all the same);
  // KOR_ERR_ROLLBACK that old transaction could not be rolled back (nothing is
  // taken over then).
  int Logout(platform::File& data, std::span<platform::File* const> members = {});
  // A member opened while its table takes part (ignored when it does not).
  void Join(platform::File& member, platform::File& data);
  bool TakesPart(const platform::File& file) const;

  // The library's list of open handles: every handle the driver opens is
  // noted here, and Closing is called before it is closed. Recovery writes
  // through a noted handle that can write instead of reopening its file (a
  // file this station holds deny-all could not be reopened). A handle taking
  // part in the transaction keeps its images when it closes; ROLLBACK then
  // reopens its file by path.
  void Opened(platform::File& file);
  void Closing(platform::File& file);

  // The journalling writer. For a handle taking part: registers it on its
  // first write (creating the table's log), saves the bytes the change is
  // about to replace, flushes the log, then performs the change. Any other
  // handle is written directly. A failure to save answers kJournalStatus and
  // leaves the file untouched.
  platform::Status Write(platform::File& file, uint64_t offset, std::span<const uint8_t> data);
  platform::Status SetSize(platform::File& file, uint64_t size);

  // COMMIT: 0, or KOR_ERR_JOURNAL when the journal could not be deleted (the
  // transaction then still runs). Without a transaction, 0.
  int Commit();
  // ROLLBACK: restores every file taking part and ends the transaction; 0 or
  // KOR_ERR_ROLLBACK (the journal and logs are then left on disk, untouched by the apply,
  // for a later recovery).
  int Rollback();

  // Recovery for a table whose lock a dead station left: looks for the data
  // file's log and rolls back the transaction it belongs to (all its tables).
  // own: handles this station already has open on files of the transaction
  // besides those noted by Opened. *log_found: false when there was no
  // log (the caller then simply clears the lock). 0; KOR_ERR_TXN_ACTIVE the
  // log or journal is held by a live station; KOR_ERR_ROLLBACK rollback
  // impossible.
  int Recover(std::string_view data_path, std::span<platform::File* const> own, bool* log_found);

 private:
  struct Participant {
    platform::File* file = nullptr;  // nullptr once the handle was closed
    std::string path;                // full path
    uint16_t number = 0;             // 0 until registered in the journal
    size_t owner = 0;                // index of its table's data file (itself for one)
    size_t log = SIZE_MAX;           // a data file: index into logs_
  };
  struct Log {
    std::string path;
    platform::File file;
    uint64_t end = 0;    // where the next before-image goes
    uint16_t owner = 0;  // file number of the data file it belongs to
  };

  int OpenJournal();
  std::vector<platform::File*> OwnHandles(std::span<platform::File* const> extra) const;
  Participant* Find(const platform::File& file);
  size_t Add(platform::File& file, size_t owner);
  bool Register(size_t index);
  bool CreateLog(Participant& p);
  platform::Status SaveBeforeImages(Participant& p, uint64_t offset, uint64_t length, bool extends);
  void Fatal(int code, std::string_view text);
  void CloseAll();
  void EndTransaction();

  FatalStop fatal_;
  std::string program_path_;
  std::string journal_path_;
  platform::File journal_;
  uint64_t journal_end_ = 0;
  uint16_t last_number_ = 0;
  std::vector<Participant> participants_;
  std::vector<Log> logs_;
  std::vector<platform::File*> open_;  // noted by Opened
};

// The one transaction state of this library (the driver's LOGOUT, COMMIT,
// ROLLBACK and stale-lock recovery use it). Its fatal stop is set by the
// driver; until then a fatal stop prints the text and aborts.
Transaction& Library();
// The journalling writer of Library(), in the shape of the driver's write hook.
platform::Status GuardedWrite(platform::File& file, uint64_t offset, std::span<const uint8_t> data);

}  // namespace kor::dat::txn

#endif
