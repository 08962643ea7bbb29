// Builds files and queues from the statements of a declaration text.
//
// Everything is built into fresh objects owned by the builder and handed to
// the Schema only when the whole text has been accepted, so a mistake never
// leaves a half-built table behind.
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "decl_lexer.h"
#include "kor/decl.h"

namespace kor {

using decl::Arg;
using decl::Item;
using decl::Statement;
using decl::upper;

namespace {

// Records larger than this are refused as a mistake in the declaration (the
// drivers' own limits are lower still and are theirs to report).
constexpr uint32_t kMaxRecord = 4u << 20;
// Upper bound on DECIMAL and PDECIMAL digits. With one sign nibble and one nibble per digit, 31
// digits need 31 / 2 + 1 = 16 bytes.
constexpr int kMaxDecimalDigits = 31;

// The one exception type the builder throws. Schema::parse catches it and returns its message as
// the error text, so any check can stop the whole build at once; the half-built objects are owned
// by unique_ptrs and freed during unwinding.
struct Failure {
  std::string message;
};

[[noreturn]] void fail(int line, const std::string& what) {
  throw Failure{"line " + std::to_string(line) + ": " + what};
}

// code goes into KorField.type; size is the byte size of one element.
struct TypeInfo {
  uint8_t code;
  uint32_t size;  // 0 = from the arguments
};

// Only the fixed-size types are listed. STRING, CSTRING, PSTRING, DECIMAL, PDECIMAL and GROUP are
// handled separately in AddField, so a miss here does not mean the type is unknown. The map is
// built once, on the first call.
const std::map<std::string, TypeInfo>& PlainTypes() {
  static const std::map<std::string, TypeInfo> k = {
      {"BYTE", {KOR_T_BYTE, 1}},   {"SHORT", {KOR_T_SHORT, 2}}, {"USHORT", {KOR_T_USHORT, 2}},
      {"DATE", {KOR_T_DATE, 4}},   {"TIME", {KOR_T_TIME, 4}},   {"LONG", {KOR_T_LONG, 4}},
      {"ULONG", {KOR_T_ULONG, 4}}, {"SREAL", {KOR_T_SREAL, 4}}, {"REAL", {KOR_T_REAL, 8}},
  };
  return k;
}

// Strips "PRE:" when it names this structure's prefix; other prefixes make
// the label unknown (returned as "").
std::string LocalLabel(std::string_view ref, const std::string& prefix_upper) {
  std::string u = upper(ref);
  // The qualifier is everything before the last ':'. With prefix_upper "CUS", "cus:name" gives
  // "NAME", "ORD:NAME" gives "", and "NAME" stays "NAME".
  auto colon = u.rfind(':');
  if (colon == std::string::npos) return u;
  if (u.substr(0, colon) != prefix_upper) return {};
  return u.substr(colon + 1);
}

// Attributes of one statement, each allowed at most once.
class Attrs {
 public:
  // Each attribute word is checked against `allowed` and against duplicates when the object is
  // built. Because of this, get, flag, text and ident never have to choose between two matches. An
  // unknown or repeated word throws before any value is read.
  Attrs(const Statement& st, std::initializer_list<const char*> allowed, const char* what)
      : st_(st) {
    for (const Item& a : st.attrs) {
      if (std::find_if(allowed.begin(), allowed.end(),
                       [&](const char* w) { return a.word == w; }) == allowed.end())
        fail(st.line, "unknown attribute " + a.word + " on " + what);
      if (!seen_.insert(a.word).second) fail(st.line, a.word + " is given twice");
    }
  }
  // Returns the first attribute with this exact word, or null when the statement does not carry
  // it.
  const Item* get(const char* word) const {
    for (const Item& a : st_.attrs)
      if (a.word == word) return &a;
    return nullptr;
  }
  // Presence is the value. The flag is refused if it carries parentheses, even empty ones.
  bool flag(const char* word) const {
    const Item* a = get(word);
    if (a && a->parens) fail(st_.line, std::string(word) + " takes no arguments");
    return a != nullptr;
  }
  // A single quoted text argument.
  std::optional<std::string> text(const char* word) const {
    const Item* a = get(word);
    if (!a) return std::nullopt;
    if (a->args.size() != 1 || a->args[0].kind != Arg::Kind::kText || a->args[0].sign)
      fail(st_.line, std::string(word) + " needs one quoted text");
    return a->args[0].text;
  }
  // A single identifier argument.
  std::optional<std::string> ident(const char* word) const {
    const Item* a = get(word);
    if (!a) return std::nullopt;
    if (a->args.size() != 1 || a->args[0].kind != Arg::Kind::kIdent || a->args[0].sign)
      fail(st_.line, std::string(word) + " needs one label");
    return a->args[0].text;
  }

 private:
  // Held by reference: an Attrs must not outlive the statement it was built from.
  const Statement& st_;
  std::set<std::string> seen_;
};

}  // namespace

// Walks the lexed statements once with the cursor at_. Each Build or Read method takes its opening
// statement through next() and keeps consuming until the END of its own structure, so the next
// unread statement is always the start of the next top-level declaration.
class DeclBuilder {
 public:
  explicit DeclBuilder(std::vector<Statement> statements) : sts_(std::move(statements)) {}

  // run only peeks at sts_[at_]. BuildFile, ReadView and BuildQueue read that same statement again
  // through next(). Labels are compared upper-cased across FILE, QUEUE and VIEW together, so a
  // VIEW cannot reuse a FILE's label. Prefixes are compared only among FILEs, and a FILE without
  // PRE takes no part in that check.
  std::unique_ptr<Schema> run() {
    auto schema = std::make_unique<Schema>();
    std::set<std::string> labels, prefixes;
    while (at_ < sts_.size()) {
      const Statement& st = sts_[at_];
      if (st.head.word != "FILE" && st.head.word != "QUEUE" && st.head.word != "VIEW")
        fail(st.line, "expected a FILE or QUEUE declaration, found " + st.head.word);
      if (st.label.empty()) fail(st.line, st.head.word + " needs a label");
      if (!labels.insert(upper(st.label)).second) fail(st.line, "duplicate label " + st.label);
      if (st.head.word == "FILE") {
        auto t = BuildFile();
        if (!t->prefix().empty() && !prefixes.insert(upper(t->prefix())).second)
          fail(st.line, "prefix " + t->prefix() + " is used by another FILE");
        schema->tables_.push_back(std::move(t));
      } else if (st.head.word == "VIEW") {
        ReadView();
      } else {
        schema->queues_.push_back(BuildQueue());
      }
    }
    // Views name files declared anywhere in the text: resolved once all are known.
    for (PendingView& pv : views_) schema->views_.push_back(ResolveView(*schema, pv));
    return schema;
  }

 private:
  // One open structure (the record, a queue or a group) while its fields are
  // being read.
  struct Frame {
    // Field 0 is the record's (or queue's) own whole field, which the top frame keeps.
    int field = 0;  // 0-based index of its KorField
    // Offset where the structure begins. At its END, cursor minus start is the byte size of one
    // element.
    uint32_t start = 0;
    // Next free offset for a member that does not lie over anything. Members with OVER take their
    // target's offset and leave this unchanged.
    uint32_t cursor = 0;
    int over = 0;  // 1-based field every member lies over (0 none)
    // True when this group has its own OVER. Its size is then checked against the target, and
    // closing it does not advance the parent's cursor.
    bool own_over = false;
    // Line of the opening statement, used for the "has no END" and "has no fields" messages.
    int line = 0;
  };

  // The record under construction.
  struct RecordBuild {
    // The Table or queue Layout whose fields_, parents_ and kept strings are being filled.
    Layout* layout = nullptr;
    // Qualifier accepted in "PRE:label" references: the PRE, or the label when there is no PRE.
    std::string prefix_upper;
    // Sharing one map means a field, a key and a memo of the same FILE can never have the same
    // label.
    std::map<std::string, int>* names = nullptr;  // label -> line, shared with keys
    // Stack of open structures. back() is the innermost one, which receives new fields.
    std::vector<Frame> frames;
  };

  // Callers check at_ < sts_.size() first. sts_ is never resized after construction, so the
  // statement pointers kept in PendingView stay valid.
  const Statement& next() { return sts_[at_++]; }

  // Statements without a label pass. Labels are stored upper-cased, with their line.
  static void CheckLabelFree(std::map<std::string, int>& names, const Statement& st) {
    if (st.label.empty()) return;
    if (!names.emplace(upper(st.label), st.line).second)
      fail(st.line, "duplicate label " + st.label);
  }

  // ---- fields ----------------------------------------------------------------

  static uint32_t ArgNumber(const Statement& st, const Item& it, size_t i, int64_t lo, int64_t hi,
                            const char* what) {
    const Arg& a = it.args[i];
    if (a.kind != Arg::Kind::kNumber || a.number < lo || a.number > hi)
      fail(st.line, "bad " + std::string(what) + " in " + it.word + ": " +
                        (a.sign ? std::string(1, a.sign) : "") + a.text);
    return static_cast<uint32_t>(a.number);
  }

  // Answers a 0-based index into fields_, or -1. The search starts at 1, so the record's own whole
  // field is never matched. A foreign qualifier makes LocalLabel return "", which fails at once.
  int FindField(const RecordBuild& rb, std::string_view ref) const {
    std::string l = LocalLabel(ref, rb.prefix_upper);
    if (l.empty()) return -1;
    const auto& f = rb.layout->fields_;
    for (size_t i = 1; i < f.size(); ++i)
      if (upper(f[i].label) == l) return static_cast<int>(i);
    return -1;
  }

  // A field or group line inside a record or queue.
  void AddField(RecordBuild& rb, const Statement& st) {
    Layout& lay = *rb.layout;
    const std::string& type = st.head.word;
    // MEMO and BLOB belong to the FILE and are read by BuildFile. Inside a record they are
    // refused.
    if (type == "MEMO" || type == "BLOB")
      fail(st.line, type + " is declared in the FILE, outside its RECORD");
    if (type == "RECORD" || type == "FILE" || type == "QUEUE" || type == "KEY" || type == "INDEX")
      fail(st.line, type + " cannot be declared inside a record");
    const bool group = type == "GROUP";
    // Attributes are validated before the label is recorded, so an unknown attribute is reported
    // first.
    Attrs attrs(st, {"NAME", "OVER", "DIM", "PICTURE", "COMMENT"}, type.c_str());
    CheckLabelFree(*rb.names, st);

    // Zero-initialised: all dims 0 means a single value, and over 0 means the field lies over
    // nothing.
    KorField f{};
    uint32_t elem = 0;
    if (group) {
      if (st.head.parens) fail(st.line, "GROUP takes no size");
      f.type = KOR_T_GROUP;
    } else if (auto p = PlainTypes().find(type); p != PlainTypes().end()) {
      if (st.head.parens) fail(st.line, type + " takes no size");
      f.type = p->second.code;
      elem = p->second.size;
    } else if (type == "STRING" || type == "CSTRING" || type == "PSTRING") {
      if (st.head.args.size() != 1) fail(st.line, type + " needs one size, as in " + type + "(10)");
      f.type = type == "STRING" ? KOR_T_STRING : type == "CSTRING" ? KOR_T_CSTRING : KOR_T_PSTRING;
      // The first byte of a PSTRING holds its length. The minimum of 2 leaves room for one
      // character, and the maximum of 256 allows the length byte plus up to 255 characters.
      const int64_t lo = f.type == KOR_T_PSTRING ? 2 : 1;
      const int64_t hi = f.type == KOR_T_PSTRING ? 256 : kMaxRecord;
      elem = ArgNumber(st, st.head, 0, lo, hi, "size");
    } else if (type == "DECIMAL" || type == "PDECIMAL") {
      if (st.head.args.empty() || st.head.args.size() > 2)
        fail(st.line, type + " needs digits and places, as in " + type + "(7,2)");
      // DECIMAL(7,2) takes 7 / 2 + 1 = 4 bytes; DECIMAL(8) takes 5 bytes with 0 places. Places may
      // range from 0 up to the number of digits.
      f.type = type == "DECIMAL" ? KOR_T_DECIMAL : KOR_T_PDECIMAL;
      f.digits = static_cast<uint16_t>(ArgNumber(st, st.head, 0, 1, kMaxDecimalDigits, "digits"));
      f.places = st.head.args.size() == 2
                     ? static_cast<uint16_t>(ArgNumber(st, st.head, 1, 0, f.digits, "places"))
                     : 0;
      // A sign nibble and one nibble per digit.
      elem = f.digits / 2u + 1;
    } else {
      fail(st.line, "unknown type " + type);
    }

    uint32_t count = 1;
    // DIM(3,4) stores dims 3 and 4 and a count of 12. The limit is tested after each factor.
    if (const Item* dim = attrs.get("DIM")) {
      if (dim->args.empty() || dim->args.size() > 4) fail(st.line, "DIM needs 1 to 4 sizes");
      for (size_t i = 0; i < dim->args.size(); ++i) {
        f.dims[i] = static_cast<uint16_t>(ArgNumber(st, *dim, i, 1, 65535, "dimension"));
        count *= f.dims[i];
        if (count > kMaxRecord) fail(st.line, "array is too large");
      }
    }
    // The NAME text is split at its first '|'. "ABC|XYZ" gives name "ABC" and options "XYZ";
    // without a bar, options stay empty.
    if (auto name = attrs.text("NAME")) {
      auto bar = name->find('|');
      f.name = lay.keep(name->substr(0, bar));
      f.options = lay.keep(bar == std::string::npos ? std::string() : name->substr(bar + 1));
    }
    // KorField holds only char pointers, so every text goes through keep and the Layout owns the
    // storage.
    f.label = lay.keep(st.label);
    // Without NAME, the external name is the label.
    if (!f.name) f.name = f.label;
    if (!f.options) f.options = lay.keep("");
    f.picture = lay.keep(attrs.text("PICTURE").value_or(""));
    f.comment = lay.keep(attrs.text("COMMENT").value_or(""));

    // The innermost open structure. Its cursor gives the offset of a field that lies over nothing.
    Frame& parent = rb.frames.back();
    int own_over = 0;
    uint32_t offset = parent.cursor;
    // FindField searches only the fields already pushed, so OVER can name only an earlier field.
    // Naming a group that is still open (an ancestor) is refused, since the field would lie inside
    // the bytes it covers.
    if (auto target = attrs.ident("OVER")) {
      int t = FindField(rb, *target);
      if (t < 0) fail(st.line, "OVER(" + *target + "): no such field declared before it");
      for (const Frame& fr : rb.frames)
        if (fr.field == t)
          fail(st.line, "OVER(" + *target + "): a field cannot lie over its own group");
      // Stored 1-based so that 0 can mean "no OVER".
      own_over = t + 1;
      offset = lay.fields_[static_cast<size_t>(t)].offset;
    }
    f.offset = offset;
    // Members of an overlaying group inherit its over. TextFields in text.cc uses this, skipping
    // fields with over set when converting text.
    f.over = own_over ? own_over : parent.over;

    const int index = static_cast<int>(lay.fields_.size());
    // A group is pushed with size 0, and CloseFrame fills the size in. parents_ keeps the parent's
    // 1-based number, so members of the record get 1.
    if (group) {
      lay.fields_.push_back(f);
      lay.parents_.push_back(parent.field + 1);
      Frame fr;
      fr.field = index;
      fr.start = fr.cursor = offset;
      fr.over = f.over;
      fr.own_over = own_over != 0;
      fr.line = st.line;
      rb.frames.push_back(fr);
      return;
    }
    // Computed in 64 bits because element size and count are each checked only against kMaxRecord.
    const uint64_t size = static_cast<uint64_t>(elem) * count;
    if (size > kMaxRecord) fail(st.line, "field is too large");
    f.size = static_cast<uint32_t>(size);
    if (own_over) CheckOverSize(lay, st.line, f, own_over - 1);
    lay.fields_.push_back(f);
    lay.parents_.push_back(parent.field + 1);
    // A field that lies over another shares its bytes and so takes no new space in its parent.
    if (!own_over) {
      parent.cursor += f.size;
      if (parent.cursor > kMaxRecord) fail(st.line, "record is too large");
    }
  }

  // target is 0-based. It is never an open group, because AddField refuses OVER on an ancestor, so
  // its size is already final.
  static void CheckOverSize(const Layout& lay, int line, const KorField& f, int target) {
    const KorField& t = lay.fields_[static_cast<size_t>(target)];
    if (f.size > t.size)
      fail(line, std::string(f.label) + " (" + std::to_string(f.size) + " bytes) is larger than " +
                     t.label + " (" + std::to_string(t.size) + " bytes) that it lies over");
  }

  // END of the innermost open structure. Returns true when the record (or
  // queue) itself was closed.
  bool CloseFrame(RecordBuild& rb, const Statement& st) {
    if (!st.label.empty() || st.head.parens || !st.attrs.empty())
      fail(st.line, "END takes no label or attributes");
    Layout& lay = *rb.layout;
    // The frame is copied before pop_back because its data is still needed.
    Frame fr = rb.frames.back();
    rb.frames.pop_back();
    KorField& f = lay.fields_[static_cast<size_t>(fr.field)];
    // Only members that lie over nothing count. A group whose members all have OVER has elem 0 and
    // is refused as empty.
    const uint32_t elem = fr.cursor - fr.start;
    if (elem == 0)
      fail(fr.line, std::string(fr.field == 0 ? "" : "GROUP ") + f.label + " has no fields");
    // A GROUP with DIM(3) whose members are LONG and STRING(10) gets 14 × 3 = 42 bytes.
    const uint64_t size = static_cast<uint64_t>(elem) * ElementCountOf(f);
    if (size > kMaxRecord) fail(fr.line, "record is too large");
    f.size = static_cast<uint32_t>(size);
    // Every field pushed since the group opened is one of its descendants, nested members
    // included. This count lets TextFields skip the whole group.
    f.group_count = static_cast<int32_t>(lay.fields_.size()) - fr.field - 1;
    // Here f.over is the group's own 1-based target, so subtracting 1 gives its index.
    if (fr.own_over) CheckOverSize(lay, fr.line, f, f.over - 1);
    // The record's own frame has no parent. Closing it ends ReadRecord.
    if (rb.frames.empty()) return true;
    Frame& parent = rb.frames.back();
    if (!fr.own_over) {
      parent.cursor += f.size;
      if (parent.cursor > kMaxRecord) fail(fr.line, "record is too large");
    }
    return false;
  }

  // Multiplies the nonzero dims. A field without DIM counts as 1.
  static uint32_t ElementCountOf(const KorField& f) {
    uint32_t n = 1;
    // Element by element: the description is packed, so no reference into it.
    for (size_t i = 0; i < sizeof f.dims / sizeof f.dims[0]; ++i)
      if (const uint16_t d = f.dims[i]) n *= d;
    return n;
  }

  // Reads fields up to the END of the structure opened by `open`.
  void ReadRecord(RecordBuild& rb, const Statement& open) {
    Layout& lay = *rb.layout;
    KorField whole{};
    whole.type = KOR_T_GROUP;
    whole.label = lay.keep(open.label);
    whole.name = whole.label;
    if (open.head.word == "RECORD") {
      Attrs a(open, {"NAME", "PRE"}, "RECORD");
      if (auto n = a.text("NAME")) whole.name = lay.keep(*n);
    }
    // Empty texts rather than null, so readers of the description always get a string.
    whole.options = whole.picture = whole.comment = lay.keep("");
    lay.fields_.push_back(whole);
    // The record's whole field has parent 0, which ends the ancestor walk in ResolveKey.
    lay.parents_.push_back(0);
    Frame top;
    top.line = open.line;
    rb.frames.push_back(top);
    while (!rb.frames.empty()) {
      // Running out of statements reports the innermost structure that is still open.
      if (at_ >= sts_.size()) {
        const Frame& fr = rb.frames.back();
        const KorField& f = lay.fields_[static_cast<size_t>(fr.field)];
        fail(fr.line,
             std::string(fr.field == 0 ? open.head.word : "GROUP") + " " + f.label + " has no END");
      }
      const Statement& st = next();
      if (st.head.word == "END") {
        if (CloseFrame(rb, st)) break;
      } else {
        AddField(rb, st);
      }
    }
    // Filled only after the last push, because fields_.data() can move while the vector grows.
    lay.desc_.prefix = lay.keep(lay.prefix_);
    lay.desc_.nfields = static_cast<int32_t>(lay.fields_.size());
    lay.desc_.fields = lay.fields_.data();
  }

  // A queue gets its own label map, separate from any FILE's. References to its fields are
  // qualified by PRE, or by the queue's label when it has none.
  std::unique_ptr<Layout> BuildQueue() {
    const Statement& open = next();
    auto q = std::make_unique<Layout>();
    Attrs a(open, {"PRE"}, "QUEUE");
    if (open.head.parens) fail(open.line, "QUEUE takes no arguments");
    q->label_ = open.label;
    q->prefix_ = a.ident("PRE").value_or("");
    std::map<std::string, int> names;
    RecordBuild rb;
    rb.layout = q.get();
    rb.prefix_upper = upper(q->prefix_.empty() ? q->label_ : q->prefix_);
    rb.names = &names;
    ReadRecord(rb, open);
    return q;
  }

  // ---- views -------------------------------------------------------------------

  // A VIEW or JOIN line and the lines under it, kept until every FILE is known.
  struct PendingJoin {
    // The JOIN statement, or for the primary file the VIEW statement itself. Either way, its first
    // argument names the FILE.
    const Statement* st = nullptr;
    // Index in files of the file this one joins to; -1 for the primary file.
    int parent = -1;
  };
  struct PendingView {
    const Statement* open = nullptr;
    std::vector<PendingJoin> files;                          // view order
    std::vector<std::pair<int, const Statement*>> projects;  // file index, PROJECT line
  };
  // Filled while the text is read and resolved only after all FILEs are known.
  std::vector<PendingView> views_;

  // Records the VIEW's structure without looking up any FILE. open_files is a stack that matches
  // each END to its JOIN. For VIEW(A) JOIN(B) JOIN(C) END END END, files are A, B, C with parents
  // -1, 0, 1.
  void ReadView() {
    PendingView pv;
    pv.open = &next();
    Attrs a(*pv.open, {"FILTER", "ORDER"}, "VIEW");
    // Called only to check the argument shape now. ResolveView reads the values again.
    a.text("FILTER");
    a.text("ORDER");
    if (pv.open->head.args.size() != 1 || pv.open->head.args[0].kind != Arg::Kind::kIdent)
      fail(pv.open->line, "VIEW needs its primary file: VIEW(file)");
    pv.files.push_back({pv.open, -1});
    std::vector<int> open_files{0};  // the files whose END is still due
    while (!open_files.empty()) {
      if (at_ >= sts_.size()) fail(pv.open->line, "VIEW " + pv.open->label + " has no END");
      const Statement& st = next();
      const std::string& w = st.head.word;
      if (w == "END") {
        if (!st.label.empty() || st.head.parens || !st.attrs.empty())
          fail(st.line, "END takes no label or attributes");
        open_files.pop_back();
      } else if (w == "PROJECT") {
        if (!st.label.empty() || !st.attrs.empty())
          fail(st.line, "PROJECT takes no label or attributes");
        if (st.head.args.empty()) fail(st.line, "PROJECT needs at least one field");
        // A PROJECT belongs to the innermost file whose END is still due.
        pv.projects.emplace_back(open_files.back(), &st);
      } else if (w == "JOIN") {
        if (!st.label.empty()) fail(st.line, "JOIN takes no label");
        Attrs ja(st, {"INNER", "OUTER", "FILTER"}, "JOIN");
        if (ja.flag("INNER") && ja.flag("OUTER"))
          fail(st.line, "a JOIN is INNER or OUTER, not both");
        ja.text("FILTER");
        const auto& args = st.head.args;
        // One file plus whole pairs makes the count odd: JOIN(B,B:ID,A:ID) has 3 arguments.
        if (args.size() < 3 || args.size() % 2 == 0)
          fail(st.line,
               "JOIN needs a file and pairs of linking fields: JOIN(file,child,parent,...)");
        pv.files.push_back({&st, open_files.back()});
        open_files.push_back(static_cast<int>(pv.files.size()) - 1);
      } else {
        fail(st.line, "unknown declaration " + w + " in VIEW " + pv.open->label);
      }
    }
    views_.push_back(std::move(pv));
  }

  // Schema::find tries labels before prefixes, so a VIEW may name its FILE by either one.
  static Table* ViewTable(const Schema& schema, const Statement& st) {
    const Arg& f = st.head.args[0];
    Table* t = f.kind == Arg::Kind::kIdent && !f.sign ? schema.find(f.text) : nullptr;
    if (t == nullptr) fail(st.line, "no FILE " + f.text + " for the " + st.head.word);
    return t;
  }

  // FieldIndex answers a 1-based number of at least 2, so the record's whole field is never
  // accepted.
  static int ViewField(const Table& t, const Arg& a, int line) {
    int n = a.kind == Arg::Kind::kIdent && !a.sign ? t.FieldIndex(a.text) : -1;
    if (n < 1) fail(line, "FILE " + t.label() + " has no field " + a.text);
    return n;
  }

  // Files are resolved in the order they were read, so a parent's entry always exists before its
  // children look it up. The same FILE may appear only once in a view.
  static std::unique_ptr<View> ResolveView(const Schema& schema, const PendingView& pv) {
    auto v = std::make_unique<View>();
    v->label_ = pv.open->label;
    Attrs a(*pv.open, {"FILTER", "ORDER"}, "VIEW");
    v->filter_ = a.text("FILTER").value_or("");
    v->order_ = a.text("ORDER").value_or("");
    for (const PendingJoin& pj : pv.files) {
      const Statement& st = *pj.st;
      View::File f;
      f.table = ViewTable(schema, st);
      f.parent = pj.parent;
      for (const View::File& other : v->files_)
        if (other.table == f.table)
          fail(st.line, "FILE " + f.table->label() + " is in the VIEW twice");
      if (pj.parent >= 0) {
        Attrs ja(st, {"INNER", "OUTER", "FILTER"}, "JOIN");
        // A JOIN without OUTER is inner.
        f.kind = ja.flag("OUTER") ? KOR_JOIN_OUTER : KOR_JOIN_INNER;
        f.condition = ja.text("FILTER").value_or("");
        const Table& parent = *v->files_[static_cast<size_t>(pj.parent)].table;
        // Arguments after the file come in pairs, child field then parent field: i = 1, 3, 5 and
        // so on.
        for (size_t i = 1; i + 1 < st.head.args.size(); i += 2) {
          int child = ViewField(*f.table, st.head.args[i], st.line);
          int par = ViewField(parent, st.head.args[i + 1], st.line);
          // Field numbers are 1-based, and the description array is 0-based.
          const KorField& cf = f.table->desc().fields[child - 1];
          const KorField& pf = parent.desc().fields[par - 1];
          // dims[0] nonzero means the field has DIM.
          if (cf.type == KOR_T_GROUP || pf.type == KOR_T_GROUP || cf.dims[0] || pf.dims[0])
            fail(st.line, "a linking field is a single value, not a group or an array");
          f.child_fields.push_back(child);
          f.parent_fields.push_back(par);
        }
      }
      v->files_.push_back(std::move(f));
    }
    // Each projected field becomes a pair of file index and 1-based field number.
    for (const auto& [file, st] : pv.projects)
      for (const Arg& arg : st->head.args)
        v->fields_.push_back(
            {file, ViewField(*v->files_[static_cast<size_t>(file)].table, arg, st->line)});
    // Seal points the C description into files_ and fields_, so it must run after both are
    // complete.
    v->Seal();
    return v;
  }

  // ---- files -------------------------------------------------------------------

  struct PendingKey {
    // Key components stay unresolved until the whole FILE is read, so a KEY may come before the
    // RECORD.
    int line = 0;
    Table::Key key;
    std::vector<Arg> refs;
  };

  // KEY, INDEX, MEMO and BLOB may come in any order around the single RECORD. Keys are resolved
  // only after END, once all the fields are known.
  std::unique_ptr<Table> BuildFile() {
    const Statement& open = next();
    auto t = std::make_unique<Table>();
    Attrs a(open,
            {"DRIVER", "NAME", "OWNER", "OPTIONS", "PRE", "CREATE", "ENCRYPT", "OEM", "RECLAIM",
             "THREAD", "BINDABLE"},
            "FILE");
    if (open.head.parens) fail(open.line, "FILE takes no arguments");
    t->label_ = open.label;
    auto driver = a.text("DRIVER");
    // DRIVER is the one required attribute. An empty quoted text counts as missing.
    if (!driver || driver->empty()) fail(open.line, "FILE " + open.label + " has no DRIVER");
    t->driver_ = *driver;
    // NAME('x') sets the fixed name; NAME(Var) leaves it empty and records the variable instead.
    TextOrVariable(open, a, "NAME", t->name_, t->name_variable_);
    // Without NAME the file is known by its label, as the program writes it.
    if (!a.get("NAME")) t->name_ = t->label_;
    TextOrVariable(open, a, "OWNER", t->owner_, t->owner_variable_);
    t->options_ = a.text("OPTIONS").value_or("");
    t->prefix_ = a.ident("PRE").value_or("");
    if (t->prefix_.find(':') != std::string::npos) fail(open.line, "a prefix holds no ':'");
    static const std::pair<const char*, uint8_t> kFlags[] = {
        {"ENCRYPT", KOR_FA_ENCRYPT}, {"CREATE", KOR_FA_CREATE}, {"RECLAIM", KOR_FA_RECLAIM},
        {"THREAD", KOR_FA_THREAD},   {"OEM", KOR_FA_OEM},       {"BINDABLE", KOR_FA_BINDABLE}};
    // Each attribute that is present sets its bit in attributes_. Any of them written with
    // parentheses is refused by flag.
    for (const auto& [word, bit] : kFlags)
      if (a.flag(word)) t->attributes_ |= bit;

    std::map<std::string, int> names;
    std::vector<PendingKey> keys;
    bool have_record = false;
    RecordBuild rb;
    rb.layout = t.get();
    rb.prefix_upper = upper(t->prefix_.empty() ? t->label_ : t->prefix_);
    rb.names = &names;
    for (;;) {
      if (at_ >= sts_.size()) fail(open.line, "FILE " + open.label + " has no END");
      const Statement& st = next();
      const std::string& w = st.head.word;
      if (w == "END") {
        if (!st.label.empty() || st.head.parens || !st.attrs.empty())
          fail(st.line, "END takes no label or attributes");
        break;
      }
      if (w == "RECORD") {
        if (have_record) fail(st.line, "FILE " + open.label + " has a second RECORD");
        have_record = true;
        if (st.head.parens) fail(st.line, "RECORD takes no arguments");
        CheckLabelFree(names, st);
        ReadRecord(rb, st);
      } else if (w == "KEY" || w == "INDEX") {
        keys.push_back(ReadKey(st, names));
      } else if (w == "MEMO" || w == "BLOB") {
        ReadMemo(*t, st, names);
      } else if (PlainTypes().count(w) || w == "STRING" || w == "CSTRING" || w == "PSTRING" ||
                 w == "DECIMAL" || w == "PDECIMAL" || w == "GROUP") {
        fail(st.line, "field " + st.label + " is outside the RECORD");
      } else {
        fail(st.line, "unknown declaration " + w + " in FILE " + open.label);
      }
    }
    if (!have_record) fail(open.line, "FILE " + open.label + " has no RECORD");
    // The file block keeps nkeys and nmemos as uint8_t, which caps both at 255.
    if (keys.size() > 255) fail(open.line, "FILE " + open.label + " has more than 255 keys");
    if (t->memos_.size() > 255) fail(open.line, "FILE " + open.label + " has more than 255 memos");
    // All keys resolve before any is moved into keys_, so a failure leaves keys_ untouched.
    for (PendingKey& pk : keys) ResolveKey(rb, pk);
    for (PendingKey& pk : keys) t->keys_.push_back(std::move(pk.key));
    // Built last, because FileInstance copies the finished keys and memos into its blocks.
    t->primary_ = std::make_unique<FileInstance>(*t);
    return t;
  }

  // Fills exactly one of the two outputs, depending on whether the argument was quoted or an
  // identifier. An absent attribute leaves both unchanged.
  static void TextOrVariable(const Statement& st, const Attrs& a, const char* word,
                             std::string& text, std::string& variable) {
    const Item* it = a.get(word);
    if (!it) return;
    if (it->args.size() != 1 || it->args[0].sign ||
        (it->args[0].kind != Arg::Kind::kText && it->args[0].kind != Arg::Kind::kIdent))
      fail(st.line, std::string(word) + " needs a quoted text or a variable");
    (it->args[0].kind == Arg::Kind::kText ? text : variable) = it->args[0].text;
  }

  // Checks only the form of the components here; the field names are resolved later by ResolveKey.
  // An INDEX may have no components, but a KEY needs at least one.
  PendingKey ReadKey(const Statement& st, std::map<std::string, int>& names) {
    const bool index = st.head.word == "INDEX";
    if (st.label.empty()) fail(st.line, st.head.word + " needs a label");
    CheckLabelFree(names, st);
    Attrs a(st, {"DUP", "OPT", "NOCASE", "PRIMARY", "FLAG4", "NAME"}, st.head.word.c_str());
    PendingKey pk;
    pk.line = st.line;
    pk.key.label = st.label;
    pk.key.ext_name = a.text("NAME").value_or("");
    static const std::pair<const char*, uint32_t> kBits[] = {{"DUP", KOR_KEY_DUP},
                                                             {"OPT", KOR_KEY_OPT},
                                                             {"NOCASE", KOR_KEY_NOCASE},
                                                             {"PRIMARY", KOR_KEY_PRIMARY},
                                                             {"FLAG4", KOR_KEY_FLAG4}};
    for (const auto& [word, bit] : kBits)
      if (a.flag(word)) pk.key.attributes |= bit;
    if (index) pk.key.attributes |= KOR_KEY_INDEX;
    if (!index && st.head.args.empty())
      fail(st.line, "KEY " + st.label + " needs at least one component");
    // The key block stores ncomponents as uint8_t.
    if (st.head.args.size() > 255) fail(st.line, "KEY " + st.label + " has too many components");
    for (const Arg& c : st.head.args)
      if (c.kind != Arg::Kind::kIdent)
        fail(st.line, "key " + st.label + ": component '" + c.text + "' is not a field label");
    pk.refs = st.head.args;
    return pk;
  }

  // Turns each component into a 1-based field number. A '-' sign turns the number into its bitwise
  // complement, so field 3 descending is stored as ~3 = -4.
  void ResolveKey(const RecordBuild& rb, PendingKey& pk) {
    const Layout& lay = *rb.layout;
    for (const Arg& c : pk.refs) {
      int i = FindField(rb, c.text);
      if (i < 1) fail(pk.line, "key " + pk.key.label + ": unknown field " + c.text);
      // An array, or a member of an array group, has no single value to key on.
      for (int n = i + 1; n > 0; n = lay.ParentOf(n))
        if (ElementCountOf(lay.fields_[static_cast<size_t>(n - 1)]) > 1)
          fail(pk.line, "key " + pk.key.label + ": component " + c.text + " is an array");
      const int32_t number = i + 1;
      pk.key.components.push_back(c.sign == '-' ? ~number : number);
    }
  }

  // A BLOB has no size and keeps m.size as it is default-initialised. A MEMO needs one size from 1
  // to kMaxRecord. The BLOB attribute on a MEMO also marks it as a blob.
  void ReadMemo(Table& t, const Statement& st, std::map<std::string, int>& names) {
    const bool blob = st.head.word == "BLOB";
    if (st.label.empty()) fail(st.line, st.head.word + " needs a label");
    CheckLabelFree(names, st);
    Attrs a(st, {"BINARY", "BLOB", "NAME"}, st.head.word.c_str());
    Table::Memo m;
    m.label = st.label;
    m.ext_name = a.text("NAME").value_or("");
    if (blob) {
      if (st.head.parens) fail(st.line, "BLOB takes no size");
    } else {
      if (st.head.args.size() != 1) fail(st.line, "MEMO needs one size, as in MEMO(1000)");
      m.size = ArgNumber(st, st.head, 0, 1, kMaxRecord, "size");
    }
    if (a.flag("BINARY")) m.attributes |= KOR_MEMO_BINARY;
    if (blob || a.flag("BLOB")) m.attributes |= KOR_MEMO_BLOB;
    t.memos_.push_back(std::move(m));
  }

  std::vector<Statement> sts_;
  // Index of the next unread statement, shared by all the reading methods.
  size_t at_ = 0;
};

// ---- Layout -----------------------------------------------------------------------

Layout::~Layout() = default;

// Returns a pointer into the Layout's own copy. KorField and the descriptions store pointers like
// this instead of strings.
const char* Layout::keep(std::string text) {
  strings_.push_back(std::move(text));
  return strings_.back().c_str();
}

// Returns a 1-based number (index + 1), unlike FindField. The qualifier may be the prefix or the
// label, so with PRE(CUS) on FILE Customer, both "CUS:Name" and "Customer:Name" are found.
int Layout::FieldIndex(std::string_view label) const {
  std::string u = upper(label);
  auto colon = u.rfind(':');
  if (colon != std::string::npos) {
    const std::string pre = u.substr(0, colon);
    if (pre != upper(prefix_) && pre != upper(label_)) return -1;
    u = u.substr(colon + 1);
  }
  for (size_t i = 1; i < fields_.size(); ++i)
    if (upper(fields_[i].label) == u) return static_cast<int>(i) + 1;
  return -1;
}

const KorField* Layout::field(std::string_view label) const {
  int n = FieldIndex(label);
  // Converts the 1-based number back to an index into fields_.
  return n < 0 ? nullptr : &fields_[static_cast<size_t>(n - 1)];
}

int Layout::ParentOf(int n) const {
  // Out of range gives 0, the same value the record's whole field has as its parent.
  if (n < 1 || n > static_cast<int>(parents_.size())) return 0;
  return parents_[static_cast<size_t>(n - 1)];
}

// ---- Table and FileInstance ----------------------------------------------------------

Table::~Table() = default;

// Unlike FieldIndex, answers a 0-based position in keys_, or -1.
int Table::KeyIndex(std::string_view label) const {
  std::string u = upper(label);
  auto colon = u.rfind(':');
  if (colon != std::string::npos) {
    if (u.substr(0, colon) != upper(prefix()) && u.substr(0, colon) != upper(this->label()))
      return -1;
    u = u.substr(colon + 1);
  }
  for (size_t i = 0; i < keys_.size(); ++i)
    if (upper(keys_[i].label) == u) return static_cast<int>(i);
  return -1;
}

// Each instance has its own record buffer and blocks, so several can use one Table at once.
std::unique_ptr<FileInstance> Table::NewInstance() const {
  return std::make_unique<FileInstance>(*this);
}

// The record buffer is at least 1 byte even for a size of 0. Key and memo blocks point into the
// Table's strings and component vectors, so the Table must outlive the instance.
FileInstance::FileInstance(const Table& table)
    : table_(table),
      record_(std::max<uint32_t>(table.RecordSize(), 1), '\0'),
      name_(table.file_name()),
      owner_(table.owner()),
      options_(table.options()) {
  for (const Table::Key& k : table.keys()) {
    KorKeyBlock kb{};
    kb.name = k.label.c_str();
    kb.name_len = static_cast<int32_t>(k.label.size());
    kb.ext_name = k.ext_name.c_str();
    kb.ext_name_len = static_cast<int32_t>(k.ext_name.size());
    kb.attributes = k.attributes;
    kb.ncomponents = static_cast<uint8_t>(k.components.size());
    kb.components = k.components.empty() ? nullptr : k.components.data();
    keys_.push_back(kb);
  }
  for (const Table::Memo& m : table.memos()) {
    KorMemoBlock mb{};
    mb.name = m.label.c_str();
    mb.name_len = static_cast<int32_t>(m.label.size());
    mb.ext_name = m.ext_name.c_str();
    mb.ext_name_len = static_cast<int32_t>(m.ext_name.size());
    mb.attributes = m.attributes;
    mb.size = m.size;
    memos_.push_back(mb);
  }
  // The pointer arrays are filled only after keys_ and memos_ are complete, because a push_back
  // can move the blocks.
  for (KorKeyBlock& k : keys_) key_ptrs_.push_back(&k);
  for (KorMemoBlock& m : memos_) memo_ptrs_.push_back(&m);
  block_.magic = KOR_FILE_MAGIC;
  block_.name = name_.c_str();
  // KOR_LEN_CSTRING tells readers such as BlockText to read up to the NUL.
  block_.name_len = KOR_LEN_CSTRING;
  block_.options = options_.c_str();
  block_.options_len = KOR_LEN_CSTRING;
  block_.owner = owner_.c_str();
  block_.owner_len = KOR_LEN_CSTRING;
  block_.attributes = table.attributes();
  block_.nkeys = static_cast<uint8_t>(keys_.size());
  block_.nmemos = static_cast<uint8_t>(memos_.size());
  block_.reclen = table.RecordSize();
  block_.desc = &table.desc();
  block_.keys = key_ptrs_.empty() ? nullptr : key_ptrs_.data();
  block_.memos = memo_ptrs_.empty() ? nullptr : memo_ptrs_.data();
  block_.record = record_.data();
}

// Assigning to name_ can reallocate it, so block_.name is pointed at the new text. SetOwner and
// SetOptions do the same for their fields.
void FileInstance::SetName(std::string_view name) {
  name_ = name;
  block_.name = name_.c_str();
}

void FileInstance::SetOwner(std::string_view owner) {
  owner_ = owner;
  block_.owner = owner_.c_str();
}

void FileInstance::SetOptions(std::string_view options) {
  options_ = options;
  block_.options = options_.c_str();
}

// ---- Schema ---------------------------------------------------------------------------

std::unique_ptr<Schema> Schema::parse(std::string_view text, std::string& error) {
  auto statements = decl::lex(text, error);
  // The error text is left as decl::lex set it.
  if (!statements) return nullptr;
  try {
    auto schema = DeclBuilder(std::move(*statements)).run();
    error.clear();
    return schema;
  } catch (const Failure& f) {
    error = f.message;
    return nullptr;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return nullptr;
  }
}

std::unique_ptr<Schema> Schema::load(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be read";
    return nullptr;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  // Only a read failure is refused here. Text problems are reported by parse.
  if (in.bad()) {
    error = path + ": cannot be read";
    return nullptr;
  }
  auto schema = parse(ss.str(), error);
  if (!schema) error = path + ": " + error;
  return schema;
}

// All labels are tried before any prefix, so when one FILE's label equals another's prefix, the
// label wins.
Table* Schema::find(std::string_view label_or_prefix) const {
  const std::string u = upper(label_or_prefix);
  for (const auto& t : tables_)
    if (upper(t->label()) == u) return t.get();
  for (const auto& t : tables_)
    if (!t->prefix().empty() && upper(t->prefix()) == u) return t.get();
  return nullptr;
}

// Views are matched by label only, upper-cased.
View* Schema::FindView(std::string_view label) const {
  const std::string u = upper(label);
  for (const auto& v : views_)
    if (upper(v->label()) == u) return v.get();
  return nullptr;
}

// Rebuilds the C description from files_ and fields_. Its pointers go into those vectors and their
// strings, so any later change to them requires calling Seal again.
void View::Seal() {
  joins_.clear();
  for (const File& f : files_)
    joins_.push_back({const_cast<KorFileBlock*>(f.table->block()), f.parent, f.kind,
                      static_cast<int32_t>(f.child_fields.size()), f.child_fields.data(),
                      f.parent_fields.data(), f.condition.c_str()});
  desc_ = {};
  desc_.magic = KOR_VIEW_MAGIC;
  desc_.label = label_.c_str();
  desc_.nfiles = static_cast<int32_t>(joins_.size());
  desc_.files = joins_.data();
  desc_.nfields = static_cast<int32_t>(fields_.size());
  desc_.fields = fields_.data();
  desc_.filter = filter_.c_str();
  desc_.order = order_.c_str();
}

// Queues are matched by label only, never by prefix.
Layout* Schema::FindQueue(std::string_view label) const {
  const std::string u = upper(label);
  for (const auto& q : queues_)
    if (upper(q->label()) == u) return q.get();
  return nullptr;
}

}  // namespace kor
