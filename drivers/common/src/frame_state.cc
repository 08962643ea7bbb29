// The per-file state: creation from the control block (with key, memo and
// field descriptors and the trace switches), destruction, and the texts that
// follow the control block while the file is closed.
//
// The state blocks cross the C boundary (the runtime reads their heads), so
// they are calloc'ed blocks of the sizes the registration record announces
// and every string hanging from them is malloc'ed; this file is the only
// place that allocates or frees them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "frame_internal.h"
#include "platform/profile.h"

namespace kor::drv {
inline namespace KOR_DRV_NS {

namespace {

constexpr int kNameSize = 261;  // file and trace names, as the profile gives them

// Product of the nonzero dimensions, or 0 for a scalar: dims {3,4,0} give 12, while {1} gives n =
// 1 and so 0.
int32_t Dimension(const KorField& f) {
  int32_t n = 1;
  bool any = false;
  // Element by element: the description is packed, so no reference into it.
  for (size_t i = 0; i < sizeof f.dims / sizeof f.dims[0]; ++i)
    if (const uint16_t d = f.dims[i]) {
      n *= d;
      any = true;
    }
  return (any && n >= 2) ? n : 0;
}

bool IsStringType(uint8_t t) {
  return t == KOR_T_STRING || t == KOR_T_CSTRING || t == KOR_T_PSTRING;
}

// The first field must be a group; descriptors sit in one zeroed array whose stride is the
// driver's registered field_desc_size, so each can carry a driver-specific tail reached through
// Driver::Field.
int32_t BuildFields(Driver& d, FcbHead* s, const KorFileBlock* fcb) {
  const KorClassDesc* desc = fcb->desc;
  if (desc == nullptr || desc->nfields < 1 || desc->fields == nullptr ||
      desc->fields[0].type != KOR_T_GROUP)
    return KOR_ERR_BAD_DESCRIPTION;
  const size_t stride = d.record().field_desc_size;
  s->fields = std::calloc(static_cast<size_t>(desc->nfields), stride);
  if (s->fields == nullptr) return KOR_ERR_NO_MEMORY;
  s->nfields = desc->nfields;
  for (int32_t i = 0; i < desc->nfields; ++i) {
    const KorField& f = desc->fields[i];
    FieldDesc* fd = d.Field(s, i);
    fd->type = f.type;
    fd->offset = f.offset;
    fd->label = DupString(f.label ? f.label : "");
    // The name falls back to the label, and both fall back to an empty string.
    fd->name = DupString(f.name ? f.name : (f.label ? f.label : ""));
    fd->group_count = f.type == KOR_T_GROUP ? f.group_count : 0;
    fd->dimension = Dimension(f);
    fd->size = f.size;
    fd->over = f.over != 0 ? 1 : 0;
    fd->over_index = f.over;
    fd->index = i + 1;
    fd->field = &f;
    // Returning midway is allowed because the array was zeroed and DestroyState frees only what
    // was set.
    if (fd->label == nullptr || fd->name == nullptr) return KOR_ERR_NO_MEMORY;
    if (IsStringType(f.type)) {
      // String fields get a zeroed scratch buffer one byte longer than the field, leaving room for
      // a terminator.
      fd->convert = static_cast<char*>(std::calloc(f.size + 1, 1));
      if (fd->convert == nullptr) return KOR_ERR_NO_MEMORY;
    }
  }
  return 0;
}

// Needs BuildFields to have run, because key components are checked against s->nfields and point
// at field descriptors.
int32_t BuildKeys(Driver& d, FcbHead* s, KorFileBlock* fcb) {
  if (fcb->keys == nullptr || fcb->nkeys == 0) return 0;
  const size_t stride = d.record().key_state_size;
  s->keys = std::calloc(fcb->nkeys, stride);
  if (s->keys == nullptr) return KOR_ERR_NO_MEMORY;
  s->nkeys = fcb->nkeys;
  for (int i = 0; i < fcb->nkeys; ++i) {
    KorKeyBlock* kb = fcb->keys[i];
    KorDrvKcbHead* k = d.Key(s, i);
    k->file = s;
    k->number = i;
    k->block = kb;
    if (kb == nullptr) return KOR_ERR_BAD_DESCRIPTION;
    k->name = _drv_MakeCSTRING(kb->name, kb->name_len);
    k->ext_name = _drv_MakeCSTRING(kb->ext_name, kb->ext_name_len);
    if (k->name == nullptr || k->ext_name == nullptr) return KOR_ERR_NO_MEMORY;
    uint8_t a = 0;
    if (kb->attributes & KOR_KEY_DUP) a |= KOR_DK_DUP;
    if (kb->attributes & KOR_KEY_OPT) a |= KOR_DK_OPT;
    if (kb->attributes & KOR_KEY_NOCASE) a |= KOR_DK_NOCASE;
    if (kb->attributes & KOR_KEY_PRIMARY) a |= KOR_DK_PRIMARY;
    if (kb->attributes & KOR_KEY_FLAG4) a |= KOR_DK_FLAG4;
    if (kb->attributes & KOR_KEY_INDEX) {
      a |= KOR_DK_INDEX;
      if (kb->ncomponents == 0) a |= KOR_DK_DYNAMIC;
    }
    k->attributes = a;
    if (kb->ncomponents > 0) {
      if (kb->components == nullptr) return KOR_ERR_BAD_DESCRIPTION;
      k->components =
          static_cast<KorDrvComponent*>(std::calloc(kb->ncomponents, sizeof(KorDrvComponent)));
      if (k->components == nullptr) return KOR_ERR_NO_MEMORY;
      k->ncomponents = kb->ncomponents;
      // A component is a 1-based field number, stored complemented when descending: raw -3 gives
      // ~(-3) = 2, field 2 descending; raw 0 or -1 both give 0 and are rejected.
      for (int c = 0; c < kb->ncomponents; ++c) {
        const int32_t raw = kb->components[c];
        const bool descending = raw < 0;
        const int32_t n = descending ? ~raw : raw;
        if (n < 1 || n > s->nfields) return KOR_ERR_BAD_DESCRIPTION;
        FieldDesc* fd = d.Field(s, n - 1);
        if (fd->dimension >= 2)
          return KOR_ERR_BAD_DESCRIPTION;  // an array cannot be a key component
        k->components[c].field = fd;
        k->components[c].descending = descending ? 1 : 0;
      }
    }
    // Back-link from the runtime's key block; DestroyState clears it only while it still points at
    // this state.
    kb->drv = k;
  }
  return 0;
}

// Each memo gets a buffer of its size plus one, space-filled and NUL-terminated, which is also
// handed to the runtime's memo block so both see the same text.
int32_t BuildMemos(Driver& d, FcbHead* s, KorFileBlock* fcb) {
  if (fcb->memos == nullptr || fcb->nmemos == 0) return 0;
  const size_t stride = d.record().memo_state_size;
  s->memos = std::calloc(fcb->nmemos, stride);
  if (s->memos == nullptr) return KOR_ERR_NO_MEMORY;
  s->nmemos = fcb->nmemos;
  for (int i = 0; i < fcb->nmemos; ++i) {
    KorMemoBlock* mb = fcb->memos[i];
    KorDrvMemoHead* m = d.Memo(s, i);
    m->block = mb;
    if (mb == nullptr) return KOR_ERR_BAD_DESCRIPTION;
    if (mb->size > 65535) return KOR_ERR_MISMATCH;
    m->name = _drv_MakeCSTRING(mb->name, mb->name_len);
    m->ext_name = _drv_MakeCSTRING(mb->ext_name, mb->ext_name_len);
    m->size = mb->size;
    m->attributes = mb->attributes;
    m->buffer = static_cast<char*>(std::malloc(mb->size + 1));
    if (m->name == nullptr || m->ext_name == nullptr || m->buffer == nullptr)
      return KOR_ERR_NO_MEMORY;
    std::memset(m->buffer, ' ', mb->size);
    m->buffer[mb->size] = '\0';
    mb->buffer = m->buffer;
    mb->drv = m;
  }
  return 0;
}

// Compares whole option entries without regard to case; all entries are visited even after a
// match.
bool HasOption(const char* options, std::string_view word) {
  bool found = false;
  ForEachOption(options, [&](std::string_view e) { found = found || EqualsNoCase(e, word); });
  return found;
}

// The trace switches of a new state, read once from the driver's profile
// section (a later change of the profile takes effect with the next state).
void ReadTraceSwitches(Driver& d, FcbHead* s) {
  const char* section = d.config().profile_section;
  // A zero or absent Profile value leaves tracing off entirely.
  if (platform::ProfileInt(section, "Profile", 0) == 0) return;
  std::string file = platform::ProfileString(section, "TraceFile", d.config().default_trace);
  if (file.empty()) file = d.config().default_trace;
  // Longer names are cut to 260 characters so the zeroed 261-byte buffer keeps a terminating NUL.
  if (file.size() >= kNameSize) file.resize(kNameSize - 1);
  s->trace_file = static_cast<char*>(std::calloc(kNameSize, 1));
  if (s->trace_file == nullptr) return;
  std::memcpy(s->trace_file, file.data(), file.size());
  s->trace_on = 1;
  // An encrypted file's records are shown in the trace only when its own
  // option string allows it.
  const bool encrypted = (s->attributes & KOR_DA_ENCRYPT) != 0;
  // Details stay off for an encrypted file unless its options include ALLOWDETAILS.
  if (!encrypted || HasOption(s->options, "ALLOWDETAILS"))
    s->trace_details = platform::ProfileInt(section, "Details", 0) != 0 ? 1 : 0;
}

// Order matters: fields before keys (components index fields), the name completed after the
// descriptors, options applied next, and the driver's OnCreate last with everything else in place.
int32_t Populate(Driver& d, FcbHead* s, KorFileBlock* fcb) {
  s->file_name = _drv_MakeCSTRING(fcb->name, fcb->name_len);
  s->owner = _drv_MakeCSTRING(fcb->owner, fcb->owner_len);
  s->options = _drv_MakeCSTRING(fcb->options, fcb->options_len);
  if (s->file_name == nullptr || s->owner == nullptr || s->options == nullptr)
    return KOR_ERR_NO_MEMORY;
  // Moves control-block attribute bits 1 to 6 into bits 0 to 5: attributes 0x06 give 0x03.
  s->attributes = static_cast<uint8_t>((fcb->attributes >> 1) & 0x3F);
  s->record = fcb->record;
  s->reclen = fcb->reclen;
  s->driver_name = d.record().name;
  s->fcb = fcb;
  if (fcb->reclen > 65535) return KOR_ERR_MISMATCH;
  if (fcb->nmemos > d.config().max_memos) return KOR_ERR_MISMATCH;
  if (int32_t e = BuildFields(d, s, fcb)) return e;
  if (int32_t e = BuildKeys(d, s, fcb)) return e;
  if (int32_t e = BuildMemos(d, s, fcb)) return e;
  s->file_name = ReplaceString(s->file_name, CompleteName(d, s->file_name));
  if (s->file_name == nullptr) return KOR_ERR_NO_MEMORY;
  ForEachOption(s->options, [&](std::string_view e) { d.Option(s, e); });
  return d.OnCreate(s, fcb);
}

}  // namespace

Driver::Driver(const Config& config) : config_(config) {}
Driver::~Driver() = default;

// Element i sits i strides into the block, the stride being the driver's registered size; i is not
// range-checked here.
KorDrvKcbHead* Driver::Key(FcbHead* s, int i) const {
  return reinterpret_cast<KorDrvKcbHead*>(static_cast<char*>(s->keys) +
                                          static_cast<size_t>(i) * record().key_state_size);
}
KorDrvMemoHead* Driver::Memo(FcbHead* s, int i) const {
  return reinterpret_cast<KorDrvMemoHead*>(static_cast<char*>(s->memos) +
                                           static_cast<size_t>(i) * record().memo_state_size);
}
FieldDesc* Driver::Field(FcbHead* s, int i) const {
  return reinterpret_cast<FieldDesc*>(static_cast<char*>(s->fields) +
                                      static_cast<size_t>(i) * record().field_desc_size);
}

// Always returns a NUL-terminated copy; an empty view gives a one-byte empty string, and null
// means allocation failed.
char* DupString(std::string_view text) {
  char* p = static_cast<char*>(std::malloc(text.size() + 1));
  if (p == nullptr) return nullptr;
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  p[text.size()] = '\0';
  return p;
}

char* ReplaceString(char* old, std::string_view text) {
  char* p = DupString(text);  // before freeing: text may point into old
  std::free(old);
  return p;
}

// Three length encodings: a C-string sentinel, a Pascal string whose first byte is the length, or
// an explicit byte count; any other negative length gives an empty name.
std::string DeclaredName(const KorFileBlock* fcb) {
  if (fcb == nullptr || fcb->name == nullptr) return {};
  if (fcb->name_len == KOR_LEN_CSTRING) return std::string(fcb->name);
  if (fcb->name_len == KOR_LEN_PSTRING)
    return std::string(fcb->name + 1, static_cast<uint8_t>(fcb->name[0]));
  if (fcb->name_len < 0) return {};
  return std::string(fcb->name, static_cast<size_t>(fcb->name_len));
}

// Folds only ASCII a to z, so other bytes must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// _drv_ChkName completes the name with the driver's default extension into a buffer of kNameSize;
// on failure the input comes back unchanged.
std::string CompleteName(const Driver& d, std::string_view name) {
  char buffer[kNameSize];
  const std::string in(name);
  if (_drv_ChkName(in.c_str(), buffer, sizeof buffer, d.config().default_ext, 0) != 0)
    return in;  // an empty name stays empty: OPEN reports it
  return buffer;
}

// fcb->drv is set before Populate so DestroyState can find and free a half-built state; bad_alloc
// from string work becomes KOR_ERR_NO_MEMORY, and the runtime activation and trace switches happen
// only on success.
int32_t CreateState(Driver& d, KorFileBlock* fcb) {
  void* block = std::calloc(1, d.record().file_state_size);
  if (block == nullptr) return KOR_ERR_NO_MEMORY;
  fcb->drv = block;
  int32_t e = 0;
  try {
    e = Populate(d, static_cast<FcbHead*>(block), fcb);
  } catch (const std::bad_alloc&) {
    e = KOR_ERR_NO_MEMORY;
  }
  if (e != 0) {
    DestroyState(d, fcb);
    return e;
  }
  Kor$activate_drv(fcb, 0, 1, 1, 1, 1, 1);
  ReadTraceSwitches(d, static_cast<FcbHead*>(block));
  return 0;
}

// OnDestroy runs first while the state is still whole; back-links in the runtime's key and memo
// blocks are cleared only when they point here, so those blocks keep no link into freed memory.
void DestroyState(Driver& d, KorFileBlock* fcb) {
  auto* s = static_cast<FcbHead*>(fcb->drv);
  if (s == nullptr) return;
  d.OnDestroy(s);
  if (s->keys != nullptr) {
    for (int i = 0; i < s->nkeys; ++i) {
      KorDrvKcbHead* k = d.Key(s, i);
      std::free(k->name);
      std::free(k->ext_name);
      std::free(k->components);
      if (k->block != nullptr && k->block->drv == k) k->block->drv = nullptr;
    }
    std::free(s->keys);
  }
  if (s->memos != nullptr) {
    for (int i = 0; i < s->nmemos; ++i) {
      KorDrvMemoHead* m = d.Memo(s, i);
      if (m->block != nullptr && m->block->drv == m) {
        m->block->drv = nullptr;
        m->block->buffer = nullptr;
      }
      std::free(m->name);
      std::free(m->ext_name);
      std::free(m->buffer);
    }
    std::free(s->memos);
  }
  if (s->fields != nullptr) {
    for (int i = 0; i < s->nfields; ++i) {
      FieldDesc* f = d.Field(s, i);
      std::free(f->name);
      std::free(f->label);
      std::free(f->convert);
    }
    std::free(s->fields);
  }
  if (s->trace_handle != 0) __OsCloseFile(s->trace_handle);
  if (s->deferred_str != nullptr) Kor$freestr(s->deferred_str);
  std::free(s->file_name);
  std::free(s->reserved);
  std::free(s->owner);
  std::free(s->options);
  std::free(s->trace_file);
  std::free(s->remote_attach);
  std::free(s->seq_pos);
  std::free(s->restore_pos);
  std::free(s->reset_pos);
  std::free(s);
  fcb->drv = nullptr;
  Kor$deactivate_drv(fcb);
}

// Texts whose fixed_text bit is set are kept; when a copy cannot be made the old text stays.
void RefreshTexts(Driver& d, FcbHead* s, KorFileBlock* fcb) {
  if (!(s->fixed_text & KOR_FT_NAME)) {
    char* n = _drv_MakeCSTRING(fcb->name, fcb->name_len);
    if (n != nullptr) {
      s->file_name = ReplaceString(s->file_name, CompleteName(d, n));
      std::free(n);
    }
  }
  if (!(s->fixed_text & KOR_FT_OWNER)) {
    if (char* o = _drv_MakeCSTRING(fcb->owner, fcb->owner_len)) {
      std::free(s->owner);
      s->owner = o;
    }
  }
  if (!(s->fixed_text & KOR_FT_OPTIONS)) {
    if (char* o = _drv_MakeCSTRING(fcb->options, fcb->options_len)) {
      std::free(s->options);
      s->options = o;
    }
  }
}

// Any kept trace handle is closed first so the next line opens the new file; an empty name turns
// tracing off.
void SetTraceFile(FcbHead* s, std::string_view name) {
  if (s->trace_handle != 0) {
    __OsCloseFile(s->trace_handle);
    s->trace_handle = 0;
  }
  if (name.empty()) {
    std::free(s->trace_file);
    s->trace_file = nullptr;
    s->trace_on = 0;
    return;
  }
  s->trace_file = ReplaceString(s->trace_file, name);
  s->trace_on = s->trace_file != nullptr ? 1 : 0;
}

// Without a kept handle the file is opened, or created if opening fails, for each line and closed
// again.
void WriteTraceLine(FcbHead* s, std::string_view line) {
  if (!s->trace_on || s->trace_file == nullptr) return;
  // Read/write, deny none: other stations trace into the same file.
  constexpr int32_t kMode = KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE;
  intptr_t h = s->trace_handle;
  const bool kept = h != 0;
  if (!kept) {
    h = __OsOpenFile(s->trace_file, kMode);
    if (h == -1) h = __OsCreateFile(s->trace_file, kMode);
    if (h == -1) return;
  }
  // Seeking to the end before every write appends after lines other stations wrote meanwhile.
  __OsSeekFile(h, 0, SEEK_END);
  std::string text(line);
  text += "\r\n";
  __OsWriteFile(h, text.data(), static_cast<int32_t>(text.size()));
  if (!kept) __OsCloseFile(h);
}

}  // namespace KOR_DRV_NS
}  // namespace kor::drv
