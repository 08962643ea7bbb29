// kor/decl.h — record descriptions from declaration texts.
//
// A declaration text (format: runtime/DECLARATIONS.md) declares the program's
// files and lists. Parsing it builds, for every FILE, the runtime objects a
// driver receives: the record description (KorClassDesc), the key control
// blocks, the memo descriptors and a file control block (KorFileBlock) with
// its record buffer; for every QUEUE, a record description.
//
// Field numbers are 1-based over the description: field 1 is the group that
// covers the whole record, the declared fields follow in declaration order.
// Texts (names, options, pictures) are Windows-1254 bytes.
#ifndef KOR_DECL_H
#define KOR_DECL_H

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kor/abi.h"
#include "kor/view.h"

namespace kor {

class Table;

// A record layout: a QUEUE, or the record of a FILE.
class Layout {
 public:
  Layout() = default;
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;
  virtual ~Layout();

  const std::string& label() const { return label_; }
  // The PRE of PRE:LABEL; "" when none was declared.
  const std::string& prefix() const { return prefix_; }
  const KorClassDesc& desc() const { return desc_; }
  uint32_t RecordSize() const { return desc_.nfields > 0 ? desc_.fields[0].size : 0; }
  // 1-based field number of a label ("LABEL" or "PRE:LABEL", any case);
  // -1 when there is none.
  int FieldIndex(std::string_view label) const;
  const KorField* field(std::string_view label) const;
  // 1-based field number of the group that directly contains field n (1 for
  // top-level fields, 0 for field 1 itself).
  int ParentOf(int n) const;

 protected:
  friend class DeclBuilder;

  // Keeps a text alive for the object's lifetime and returns its address.
  const char* keep(std::string text);

  std::string label_;
  std::string prefix_;
  std::deque<std::string> strings_;  // stable addresses for every const char*
  std::vector<KorField> fields_;
  std::vector<int> parents_;  // parent field number per field
  KorClassDesc desc_{};
};

// One file instance: a control block with its own record buffer, key blocks
// and memo descriptors (a driver writes its state pointers into them). A
// threaded file has one instance per thread. Its address stays fixed.
class FileInstance {
 public:
  explicit FileInstance(const Table& table);
  FileInstance(const FileInstance&) = delete;
  FileInstance& operator=(const FileInstance&) = delete;

  const Table& table() const { return table_; }
  KorFileBlock* block() { return &block_; }
  const KorFileBlock* block() const { return &block_; }
  char* record() { return record_.data(); }
  KorKeyBlock* key(int index) { return &keys_[static_cast<size_t>(index)]; }
  KorMemoBlock* memo(int index) { return &memos_[static_cast<size_t>(index)]; }

  // The NAME, OWNER and OPTIONS texts the control block points to. A file
  // whose NAME or OWNER is a variable starts with "".
  const std::string& name() const { return name_; }
  void SetName(std::string_view name);
  void SetOwner(std::string_view owner);
  void SetOptions(std::string_view options);

 private:
  const Table& table_;
  KorFileBlock block_{};
  std::vector<char> record_;
  std::string name_, owner_, options_;
  std::vector<KorKeyBlock> keys_;
  std::vector<KorKeyBlock*> key_ptrs_;
  std::vector<KorMemoBlock> memos_;
  std::vector<KorMemoBlock*> memo_ptrs_;
};

// One declared FILE.
class Table : public Layout {
 public:
  struct Key {
    std::string label;
    std::string ext_name;             // "" when no NAME was given
    uint32_t attributes = 0;          // KorKeyAttr
    std::vector<int32_t> components;  // n ascending, ~n descending
  };
  struct Memo {
    std::string label;
    std::string ext_name;    // "" when no NAME was given
    uint8_t attributes = 0;  // KorMemoAttr
    uint32_t size = 0;
  };

  Table() = default;
  ~Table() override;

  const std::string& driver() const { return driver_; }
  // NAME as declared ("" when it is a variable, then NameVariable() is set).
  const std::string& file_name() const { return name_; }
  const std::string& NameVariable() const { return name_variable_; }
  const std::string& owner() const { return owner_; }
  const std::string& OwnerVariable() const { return owner_variable_; }
  const std::string& options() const { return options_; }
  uint8_t attributes() const { return attributes_; }  // KorFileAttr
  const std::vector<Key>& keys() const { return keys_; }
  const std::vector<Memo>& memos() const { return memos_; }
  // 0-based key number by label (any case, with or without PRE:); -1 if none.
  int KeyIndex(std::string_view label) const;

  // The table's own instance: fully filled, record buffer zeroed.
  FileInstance& instance() { return *primary_; }
  KorFileBlock* block() { return primary_->block(); }
  const KorFileBlock* block() const { return primary_->block(); }
  // A fresh instance sharing the description (for another thread).
  std::unique_ptr<FileInstance> NewInstance() const;

 private:
  friend class DeclBuilder;

  std::string driver_, name_, name_variable_, owner_, owner_variable_, options_;
  uint8_t attributes_ = 0;
  std::vector<Key> keys_;
  std::vector<Memo> memos_;
  std::unique_ptr<FileInstance> primary_;
};

// One declared VIEW: its files (primary first, each join after the file it
// hangs from) and the view descriptor built from them. The descriptor points
// to the files' own control blocks (Table::block()).
class View {
 public:
  struct File {
    Table* table = nullptr;
    int parent = -1;                // index in files(), -1 for the primary
    uint8_t kind = KOR_JOIN_INNER;  // KorJoinKind
    std::vector<int32_t> child_fields, parent_fields;
    std::string condition;  // the join's own filter text
  };

  View() = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  const std::string& label() const { return label_; }
  const std::vector<File>& files() const { return files_; }
  const std::vector<KorViewField>& fields() const { return fields_; }
  const std::string& filter() const { return filter_; }
  const std::string& order() const { return order_; }
  KorViewDesc* desc() { return &desc_; }

 private:
  friend class DeclBuilder;
  void Seal();  // fills the descriptor from the members

  std::string label_, filter_, order_;
  std::vector<File> files_;
  std::vector<KorViewField> fields_;
  std::vector<KorViewJoin> joins_;
  KorViewDesc desc_{};
};

// A parsed declaration text: files and queues in declaration order.
class Schema {
 public:
  // nullptr and "line N: what is wrong" when the text has a mistake; then
  // nothing of it is built.
  static std::unique_ptr<Schema> parse(std::string_view text, std::string& error);
  // As parse, the error prefixed with the path ("PATH: line N: ...").
  static std::unique_ptr<Schema> load(const std::string& path, std::string& error);

  const std::vector<std::unique_ptr<Table>>& tables() const { return tables_; }
  const std::vector<std::unique_ptr<Layout>>& queues() const { return queues_; }
  // A file by label, else by prefix (any case); nullptr when none.
  Table* find(std::string_view label_or_prefix) const;
  Layout* FindQueue(std::string_view label) const;
  const std::vector<std::unique_ptr<View>>& views() const { return views_; }
  View* FindView(std::string_view label) const;

 private:
  friend class DeclBuilder;
  std::vector<std::unique_ptr<Table>> tables_;
  std::vector<std::unique_ptr<View>> views_;
  std::vector<std::unique_ptr<Layout>> queues_;
};

}  // namespace kor

#endif
