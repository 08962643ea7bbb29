// One open DAT table as the driver serves it: the data file with its header
// image, the key files, the current record, the record-order and key-order
// sequences, and every operation of the record-file driver that reads or
// writes records. This is the driver part of the per-file state; the entry
// (entry.cc) only routes operations here.
//
// Every operation answers an int: 0 success, otherwise a runtime error code.
// Values (counts, pointers, booleans, position strings) come back through out
// parameters.
#ifndef KOR_DRIVERS_DAT_TABLE_H
#define KOR_DRIVERS_DAT_TABLE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dat/keyfile.h"
#include "description.h"
#include "format.h"
#include "kor/abi.h"
#include "platform/file.h"

namespace kor::dat {

// Private flag word (the driver part of the per-file state).
enum PrivateFlag : uint32_t {
  kPrivCurrent = 0x0001,
  kPrivWriteThrough = 0x0008,
  kPrivHeaderPending = 0x0010,
  kPrivHoldArmed = 0x0020,
  kPrivLockedHere = 0x0040,
  kPrivDenyNone = 0x0080,
  kPrivReadOnly = 0x0100,
  kPrivInTransaction = 0x0200,
  kPrivNoMemo = 0x0400,
  kPrivMemoNotLoaded = 0x0800,
  kPrivHeaderLock = 0x1000,
  kPrivWatchArmed = 0x2000,
  kPrivIgnoreStatus = 0x4000,
  kPrivIgnoreCorruptions = 0x10000,
  kPrivMaintainHeaderTime = 0x20000,
};

class DatTable {
 public:
  // block: the runtime's control block (record buffer, memo buffer, keys).
  // name: the data file's full name (with extension). text: the string
  // services key values are encoded with.
  DatTable(KorFileBlock* block, std::string name, std::string owner, const KeyText* text);
  ~DatTable();
  DatTable(const DatTable&) = delete;
  DatTable& operator=(const DatTable&) = delete;

  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  void SetOwner(std::string owner) { owner_ = std::move(owner); }
  bool is_open() const { return data_.is_open(); }
  uint32_t flags() const { return flags_; }
  const Header& header() const { return header_; }
  const Description& description() const { return desc_; }

  // ---- file operations --------------------------------------------------
  int Create();
  int Open(int32_t access_mode);
  int Close();
  int Empty();
  int Remove();
  int CopyOrRename(std::string_view target, bool rename);
  int Flush();
  void Stream();
  void NoMemo() { flags_ |= kPrivNoMemo; }
  void Watch() { flags_ |= kPrivWatchArmed; }
  // SEND text (and option-string entries when from_options): the reply.
  int Option(std::string_view text, bool from_options, std::string* reply);

  // ---- locking between stations (locking.cc) ------------------------------
  // LOCK: sets the header's lock flag for this station; KOR_ERR_LOCKED while
  // another station holds it (the entry frame repeats LOCK while that is the
  // answer).
  int Lock();
  // LOCK_SECONDS: retries once a second until the lock is had or `seconds`
  // have passed (then KOR_ERR_LOCKED).
  int LockSeconds(int32_t seconds);
  int Unlock();
  // HOLD (seconds -1: wait without limit) / HOLD_SECONDS: arms a hold that
  // every following read takes on the record it reads.
  int Hold(int32_t seconds);
  // RELEASE: gives the held record back and disarms the hold.
  int Release();
  int RecoverSeconds() const { return recover_seconds_; }
  uint32_t HeldRecord() const { return held_; }

  // ---- record writes ------------------------------------------------------
  int Add();
  int Append();
  int Put();
  int Delete();
  int PutPointer(int32_t pointer);

  // ---- reads by number and record order -------------------------------------
  int GetPointer(int32_t pointer);
  int Reget(std::string_view position);
  int SetFile();
  int SetFilePointer(int32_t pointer);
  int ResetFile(std::string_view position);
  int Next();
  int Previous();
  int Skip(int32_t count);
  // BOF/EOF: *at = true at the beginning / end of the running sequence.
  int Bof(bool* at);
  int Eof(bool* at);
  uint32_t PointerFile() const;
  std::string PositionFile() const;
  int RecordsFile(uint32_t* count);
  int Bytes(int64_t* bytes);

  // ---- key order (key: 0-based declaration number) ----------------------------
  int SetKey(int key);
  int SetKeyKey(int key);
  int SetKeyPointer(int key, int32_t n);
  int SetKeyKeyPointer(int key, int32_t pointer);
  int SetFileKey(int key);
  int ResetKey(int key, std::string_view position);
  int GetKey(int key);
  int GetKeyPointer(int key, int32_t n);
  int PointerKey(int key, uint32_t* rank);
  int PositionKey(int key, std::string* position);
  int RecordsKey(int key, uint32_t* count);
  int DuplicateKey(int key, bool* duplicate);
  int DuplicateFile(bool* duplicate);
  // 1-based number of the key driving the sequence, 0 in record order.
  int CurrentKey() const { return seq_.key + 1; }

  // Puts down every write kept in memory (they are kept again afterwards
  // when the file still allows it): before the file is looked at by name.
  int WriteOutKept();

  // The end-of-operation hook: releases the header lock and the keys'
  // per-operation trust.
  void EndOperation();

  // The key file of a key (nullptr for a dynamic index or a closed table).
  KeyFile* key_file(int key);
  int KeyCount() const { return static_cast<int>(keys_.size()); }
  // Reads record n's prefix (status and pointer) from the file.
  int ReadPrefix(uint32_t n, uint8_t* status, uint32_t* pointer);

  // ---- rebuilding (rebuild_ops.cc) ----
  // How a rebuild meets the window loop: the stored progress setting (101
  // minus the 1..100 the program set; 0: no progress events), whether the
  // runtime deferred the operation (it then ends with event 0x1642), and
  // where the percentage is kept for the program to read.
  struct RebuildRun {
    uint16_t progress_setting = 0;
    bool deferred = false;
    std::function<void(unsigned percent)> set_percent;
  };
  // BUILD_FILE, BUILD_KEY, BUILD_INDEX (key, component text) and PACK; key is
  // the 0-based declaration number. 0, -1 (the file was closed during a
  // progress event), or an error code.
  int Rebuild(int32_t op, int key, std::string_view components, const RebuildRun& run);

 private:
  int RebuildKeys(int only, const RebuildRun& run);  // only < 0: every key but the INDEXes
  int RebuildOne(int key, class DuplicateReport* report, const RebuildRun& run);
  int BuildDynamicIndex(int key, std::string_view components, const RebuildRun& run);
  int FillKey(KeyFile* kf, const std::string& name, class DuplicateReport* report,
              const RebuildRun& run);
  void InstallKey(int key, KeyFile file, std::string path);
  int OpenForRebuild();
  int SqueezeDeleted(const RebuildRun& run);
  int ProgressEvent(int32_t event, unsigned percent, const RebuildRun& run);

 public:
  // ---- transactions (transaction_ops.cc) ----
  // LOGOUT: the table (data, memo and key files) takes part in the library's
  // transaction. 0; KOR_ERR_NOT_OPEN; KOR_ERR_JOURNAL, KOR_ERR_TXN_ACTIVE,
  // KOR_ERR_ROLLBACK as the journal answers them.
  int Logout();
  // COMMIT / ROLLBACK: end the library's transaction (the first table's call
  // does the work, the others find it over). After a rollback every table
  // that took part re-reads its headers and forgets its current record.
  int Commit();
  int Rollback();
  bool InTransaction() const { return (flags_ & kPrivInTransaction) != 0; }

 private:
  // Notes every open handle of the table with the transaction state (and
  // joins handles opened while the table takes part); the counterpart runs
  // before the handles close.
  void TxnNoteHandles();
  void TxnClosing();
  // OPEN with RECOVER set rolls back a dead station's transaction first.
  int TxnRecoverAtOpen();
  // Re-reads what a rollback may have put back.
  int TxnReload();
  std::vector<platform::File*> TxnMembers();
  // EMPTY of a key file while the table takes part: reset in place through
  // the journal (the handle stays the same, so its images stay usable).
  int TxnResetKey(size_t key);
  // Key files replaced by TxnResetKey: they own the handle the new key
  // file writes through, and go with the table's other files.
  std::vector<KeyFile> txn_retired_keys_;

 private:
  struct KeyState {
    KeyFile file;
    std::string path;
    std::vector<uint8_t> image;  // current record's key value
    bool excluded = true;        // current record has no entry in this key
  };
  enum class Pending : uint8_t {
    kNone,
    kSetFile,
    kFilePointer,
    kKeyFirst,
    kKeyValue,
    kKeyNth,
    kKeyExact,
    kFileKey,
    kRunning
  };
  struct Sequence {
    int key = -1;  // -1 record order
    Pending pending = Pending::kNone;
    uint32_t recno = 0;          // record order: last record returned / start
    std::vector<uint8_t> value;  // key starts
    uint32_t arg = 0;            // n-th / record pointer of key starts
    KeyCursor cursor;
  };
  enum class WriteMode { kAdd, kAppend, kPut, kDelete };

  // Files.
  int OpenDataFile(int oflag, int shflag);
  int ReadHeader();
  int WriteHeader(bool stamp_time);
  // The header lock (locking.cc): byte 0 of the data file, then a fresh
  // header; KOR_ERR_LOCKED when another station holds the file's LOCK (after
  // waiting for it to go stale when RECOVER is set).
  int LockHeader();
  void UnlockHeader();
  int TakeHeaderByte();  // byte 0 only, with its retry rounds
  int TryHeaderByte();   // one second of attempts
  bool LockedElsewhere() const;
  int WaitForStaleLock();
  int BreakStaleLock();
  bool HeaderPlausible() const;
  int Recount();
  int WriteLockFlag(bool set);
  // Holds (locking.cc).
  int HoldRules(uint32_t n);  // io_ holds record n, read for the caller
  int HoldRulesUnderByte(uint32_t n, bool holding);
  int ReleaseHold();
  int WriteStatus(uint32_t n, uint8_t status);
  void CheckSeek(uint64_t offset) const;
  int RefreshIfShared();
  // Writes kept in memory (key/write_behind.h) while no other station can
  // see the files; SettleWrites puts them down and stops keeping.
  bool MayDeferWrites() const;
  std::vector<platform::File*> DeferrableFiles();
  void ChooseWriteBehind();
  int SettleWrites();
  int Journal(platform::File& file, uint64_t offset, std::span<const uint8_t> data);
  int Prepare();  // declaration and description from the control block
  int OpenKeys();
  void CloseAll();
  int LockHeaderKeepCounts();
  void ConvertText(char* record, bool to_ansi) const;

  // Memo file (memo.cc).
  char* MemoBuffer() const;
  int CreateMemoFile(const std::string& path);
  int OpenMemoFile();
  void CloseMemoFile();
  int FlushMemoFile();
  int ResetMemoFile();
  int ReadMemoHeader();
  int WriteMemoHeader();
  int ReadMemo(uint32_t first);
  int WriteMemo(uint32_t* first);
  int FreeMemoChain(uint32_t first, bool refresh = true);
  std::vector<std::string> FileSet() const;  // data, memo and key file names
  std::string MemoName() const;
  platform::OpenOptions KeyOptions(bool create) const;

  // Records.
  uint64_t RecordOffset(uint32_t n) const { return ::kor::dat::RecordOffset(header_, n); }
  uint32_t DataLength() const { return ::kor::dat::DataLength(header_); }
  int LoadRaw(uint32_t n);  // io_ := prefix + data of record n
  int Accept(uint32_t n);   // io_ becomes the current record
  int ReadDirect(uint32_t n);
  int WritePrefix(uint32_t n, uint8_t status, uint32_t pointer);
  int WriteRecord(uint32_t n, uint8_t status, uint32_t pointer);
  int UnlinkDeleted(uint32_t n);
  int NarrowLiveRange(uint32_t n);
  int Write(WriteMode mode);
  int MaintainKeys(WriteMode mode, uint32_t n, int* done);
  int DuplicateOf(int key, bool exempt_current, bool* duplicate);
  void RefreshKeyImages(bool deleted);

  // Sequences.
  int StepFile(bool forward, bool probe, uint32_t* found);
  int StepKey(bool forward, bool probe);
  int Step(bool forward, bool probe);
  int StartKeyCursor(bool forward, KeyCursor* cursor);
  int KeyValueFromBuffer(int key, std::vector<uint8_t>* value);
  // Starts a key-order sequence on `key` with the pending step, the buffer's
  // key value when the step needs one, and the pointer argument (negative: 0).
  int StartKeySequence(int key, Pending pending, bool value_from_buffer, int32_t arg);

  KorFileBlock* block_;
  std::string name_;
  std::string owner_;
  const KeyText* text_;
  TableDeclaration decl_;
  Description desc_;
  int described_ = -1;  // result of Describe, -1 not yet

  platform::File data_;
  int oflag_ = 0;
  int shflag_ = 0;
  Header header_;
  bool has_key_ = false;  // owner-protected
  uint16_t key_ = 0;
  uint32_t flags_ = 0;
  std::vector<KeyState> keys_;
  std::vector<uint8_t> io_;     // prefix + data work buffer
  std::vector<uint8_t> watch_;  // raw data of the watched record
  uint32_t watched_ = 0;
  uint32_t held_ = 0;     // record held by this station
  uint32_t current_ = 0;  // current record number
  uint8_t current_prefix_[rec::kPrefixSize] = {};
  Sequence seq_;
  int recover_seconds_ = 0;
  int32_t hold_seconds_ = -1;  // -1: a hold waits without limit
  std::vector<char> memo_;     // memo buffer when the runtime gave none
  uint32_t memo_size_ = 0;
  platform::File memo_file_;
  uint32_t memo_free_ = 0;  // first free memo block
  uint16_t memo_crc_ = 0;   // CRC-16 of the memo as last read
  bool memo_read_ = false;  // memo_crc_ belongs to the current record
};

// The single writer every byte of a table's files goes through (the
// transaction journal's before-images hook in here).
platform::Status JournalWrite(platform::File& file, uint64_t offset, std::span<const uint8_t> data);

// The stale-lock breaker's call into transaction recovery: rolls back the
// transaction a dead station left in the data file's ".LOG". Answers
// kNothingToRecover when there is no log, 0 once the transaction has been
// rolled back, KOR_ERR_TXN_ACTIVE while another station is still inside it,
// KOR_ERR_ROLLBACK when it cannot be rolled back.
inline constexpr int kNothingToRecover = -1;
int RecoverDeadTransaction(const std::string& data_path);

// Hands the journal the runtime's fatal stop (once; LOGOUT and recovery
// make sure of it too).
void InstallTransactionStops();

// Error code of a failed platform call: KOR_ERR_JOURNAL when the journal
// refused the write, the Windows error when 18 or lower, else
// KOR_ERR_ACCESS_DENIED.
int OsError(const platform::Status& status);

}  // namespace kor::dat

#endif
