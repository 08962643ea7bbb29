// One open DAT table as the driver serves it: the data file with its header
// image, the key files, the current record, the record-order and key-order
// sequences, and every operation of the record-file driver that reads or
// writes records. This is the driver part of the per-file state; the entry
// (entry.cc) only routes operations here.
//
// Every operation answers an int: 0 success, otherwise a runtime error code.
// Values (counts, pointers, booleans, position strings) come back through out
// parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "description.h"
#include "format.h"
#include "key/keyfile.h"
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
  void set_name(std::string name) { name_ = std::move(name); }
  void set_owner(std::string owner) { owner_ = std::move(owner); }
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

  // The end-of-operation hook: releases the header lock and the keys'
  // per-operation trust.
  void EndOperation();

  // The key file of a key (nullptr for a dynamic index or a closed table).
  KeyFile* key_file(int key);
  int key_count() const { return static_cast<int>(keys_.size()); }
  // Scans every record prefix: for tools.
  int ReadPrefix(uint32_t n, uint8_t* status, uint32_t* pointer);

 private:
  struct KeyState {
    KeyFile file;
    std::string path;
    std::vector<uint8_t> image;  // current record's key value
    bool excluded = true;        // current record has no entry in this key
  };
  enum class Pending : uint8_t {
    kNone, kSetFile, kFilePointer, kKeyFirst, kKeyValue, kKeyNth, kKeyExact, kFileKey, kRunning
  };
  struct Sequence {
    int key = -1;  // -1 record order
    Pending pending = Pending::kNone;
    uint32_t recno = 0;              // record order: last record returned / start
    std::vector<uint8_t> value;      // key starts
    uint32_t arg = 0;                // n-th / record pointer of key starts
    KeyCursor cursor;
  };
  enum class WriteMode { kAdd, kAppend, kPut, kDelete };

  // Files.
  int OpenDataFile(int oflag, int shflag);
  int ReadHeader();
  int WriteHeader(bool stamp_time);
  int LockHeader();           // the header lock: take byte 0 and refresh the header
  void UnlockHeader();
  int RefreshIfShared();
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
  uint64_t RecordOffset(uint32_t n) const {
    return header_.offset + static_cast<uint64_t>(n - 1) * header_.reclen;
  }
  uint32_t DataLength() const { return header_.reclen - static_cast<uint32_t>(rec::kPrefixSize); }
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
  std::vector<uint8_t> io_;         // prefix + data work buffer
  std::vector<uint8_t> watch_;      // raw data of the watched record
  uint32_t watched_ = 0;
  uint32_t held_ = 0;              // record held by this station
  uint32_t current_ = 0;            // current record number
  uint8_t current_prefix_[rec::kPrefixSize] = {};
  Sequence seq_;
  int recover_seconds_ = 0;
  std::vector<char> memo_;          // memo buffer when the runtime gave none
  uint32_t memo_size_ = 0;
  platform::File memo_file_;
  uint32_t memo_free_ = 0;          // first free memo block
  uint16_t memo_crc_ = 0;           // CRC-16 of the memo as last read
  bool memo_read_ = false;          // memo_crc_ belongs to the current record
};

// The single writer every byte of a table's files goes through (the
// transaction journal's before-images hook in here).
platform::Status JournalWrite(platform::File& file, uint64_t offset, std::span<const uint8_t> data);

// Error code of a failed platform call: the Windows error when 18 or lower,
// else 5.
int OsError(const platform::Status& status);

}  // namespace kor::dat
