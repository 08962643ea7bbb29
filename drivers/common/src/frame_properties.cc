// The property protocol common to every driver: file, field, key and memo
// properties by number. The driver's own handlers are asked first; a number
// neither knows answers KOR_ERR_NOT_SERVED, and the runtime applies its
// default.
//
// Strings: the property number is the first string popped (pushed last);
// for a set the value is the second. The index slot picks the level: 0 the
// file, n > 0 field n (key n for 31851), -n the n-th memo that is not a blob.
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame_internal.h"

namespace kor::drv {
inline namespace KOR_DRV_NS {

namespace {

// Flag properties answer with the text "1" or "0", and pointer properties with the pointer's value
// as a decimal integer, so a null pointer reads as "0".
std::string Flag(bool b) { return b ? "1" : "0"; }

std::string Address(const void* p) { return Decimal(reinterpret_cast<intptr_t>(p)); }

// The list is a count n, then n operation codes, then a count m and m type codes. With types set,
// only the second run is searched: for {2, 10, 11, 1, 5}, operations 10 and 11 are listed and type
// 5 is listed.
bool ListHas(const uint8_t* list, bool types, int32_t code) {
  const uint8_t n = list[0];
  const uint8_t* p = list + 1;
  if (types) {
    p = list + 2 + n;
    const uint8_t m = list[1 + n];
    for (uint8_t i = 0; i < m; ++i)
      if (p[i] == code) return true;
    return false;
  }
  for (uint8_t i = 0; i < n; ++i)
    if (p[i] == code) return true;
  return false;
}

// Counts the memos whose blob bit matches blobs: true counts blobs, false counts text memos.
int CountMemos(Driver& d, FcbHead* s, bool blobs) {
  int n = 0;
  for (int i = 0; i < s->nmemos; ++i)
    if (((d.Memo(s, i)->attributes & KOR_MEMO_BLOB) != 0) == blobs) ++n;
  return n;
}

// The n-th (1-based) memo that is not a blob.
KorDrvMemoHead* TextMemo(Driver& d, FcbHead* s, int n) {
  for (int i = 0; i < s->nmemos; ++i) {
    KorDrvMemoHead* m = d.Memo(s, i);
    if (m->attributes & KOR_MEMO_BLOB) continue;
    // n is 1-based and only text memos decrement it, so an n of 0 or less never reaches zero and
    // the search ends with nullptr.
    if (--n == 0) return m;
  }
  return nullptr;
}

// Answers file-level numbers into out. A number not in the switch gives kNotServed, which
// GetPropertyOp turns into KOR_ERR_NOT_SERVED. index matters only for 29512 and 29513.
int32_t GetFile(Driver& d, Call& c, int32_t number, int32_t index, std::string& out) {
  FcbHead* s = c.state;
  KorFileBlock* fcb = c.fcb;
  switch (number) {
    case 29440: {
      const void* k = s->current_key;
      // While Defer's saved work runs, its key is reported rather than current_key. ResumeDeferred
      // clears deferred_key only after the work has returned.
      if (s->state & KOR_SF_DEFERRED_RUNNING) {
        out = Address(s->deferred_key);
        return 0;
      }
      out = Address(k != nullptr ? static_cast<const KorDrvKcbHead*>(k)->block : nullptr);
      return 0;
    }
    case 29441: out = Decimal(Kor$getLogoutNumber()); return 0;
    case 29443: out = (s->trace_on && s->trace_file) ? s->trace_file : ""; return 0;
    case 29444: out = Flag(s->state & KOR_SF_WATCH); return 0;
    case 29445: out = Flag(s->state & KOR_SF_HOLD); return 0;
    case 29446: out = Flag(s->state & KOR_SF_DEFERRED_RUNNING); return 0;
    case 29447:
      // Progress is reported only while deferred work runs; otherwise the answer is 0.
      out = Decimal((s->state & KOR_SF_DEFERRED_RUNNING) ? s->progress_percent : 0);
      return 0;
    case 29453:
    case 29454:
    case 29508: out = "0"; return 0;
    case 29455: out = Decimal(s->nkeys); return 0;
    case 29456: out = Decimal(CountMemos(d, s, true)); return 0;
    case 29457: out = Decimal(CountMemos(d, s, false)); return 0;
    case 29458: out = Decimal(s->nfields); return 0;
    case 29459: out = Flag(s->attributes & KOR_DA_ENCRYPT); return 0;
    case 29460: out = s->options ? s->options : ""; return 0;
    case 29461: out = s->owner ? s->owner : ""; return 0;
    case 29462: out = s->file_name ? s->file_name : ""; return 0;
    case 29464: out = Flag(s->attributes & KOR_DA_OEM); return 0;
    case 29465: out = Flag(s->attributes & KOR_DA_RECLAIM); return 0;
    case 29481: out = Decimal(s->trace_details); return 0;
    case 29510: out = RemoteDriverName(fcb); return 0;
    case 29511:
      // Reading this property sets KOR_CF_CLEAR_ERROR. RunEntry merges that bit into its control
      // word after dispatch and clears the runtime error if the call succeeded.
      s->control |= KOR_CF_CLEAR_ERROR;
      out = std::to_string(d.DataFileSize(c));
      return 0;
    // Here index carries the code being looked up, not a level. 29512 searches the type run and
    // 29513 the operation run.
    case 29512: out = Flag(ListHas(d.record().ops, true, index)); return 0;
    case 29513: out = Flag(ListHas(d.record().ops, false, index)); return 0;
    case 29515:
      // Three values joined by colons: record address, record length and descriptor address, for
      // example "1234:80:5678".
      out = Address(s->record) + ":" + Decimal(s->reclen) + ":" + Address(fcb->desc);
      return 0;
    case 31893: out = Flag(fcb->attributes & 0x08); return 0;
    case 31942: out = Flag(s->attributes & KOR_DA_CREATE); return 0;
    default: return kNotServed;
  }
}

// n is 1-based, and GetPropertyOp passes only n > 0. For 31851, n counts keys instead of fields.
int32_t GetField(Driver& d, Call& c, int32_t number, int32_t n, std::string& out) {
  FcbHead* s = c.state;
  if (number == 31851) {
    if (n < 1 || n > s->nkeys || s->keys == nullptr) return kNotServed;
    out = Address(d.Key(s, n - 1)->block);
    return 0;
  }
  if (n > s->nfields) return kNotServed;
  const FieldDesc* f = d.Field(s, n - 1);
  switch (number) {
    // A group reports its group_count; every other field counts as 1.
    case 29458: out = Decimal(f->type == KOR_T_GROUP ? f->group_count : 1); return 0;
    case 29462: {
      const char* name = f->name ? f->name : "";
      const char* label = f->label ? f->label : "";
      // The name is reported only when it differs from the label, so a field whose name equals its
      // label answers empty.
      out = std::strcmp(name, label) != 0 ? name : "";
      return 0;
    }
    case 29463: out = f->label ? f->label : ""; return 0;
    case 29474:
      // Places are given only for decimal and packed-decimal fields that have a field record; any
      // other field reports 0.
      out = Decimal((f->type == KOR_T_DECIMAL || f->type == KOR_T_PDECIMAL) && f->field
                        ? f->field->places
                        : 0);
      return 0;
    // A dimension below 2 is reported as 0.
    case 29475: out = Decimal(f->dimension >= 2 ? f->dimension : 0); return 0;
    case 29476: out = Decimal(f->over_index); return 0;
    case 31745: out = _drv_GetTypeName(f->type); return 0;
    case 31929: out = Decimal(f->size); return 0;
    default: return kNotServed;
  }
}

int32_t SetFile(Driver& d, Call& c, int32_t number, std::string_view value) {
  FcbHead* s = c.state;
  switch (number) {
    case 29441:
      // Requires an open file. A negative value removes the file from the logout list; zero or
      // more adds it.
      if (!(s->state & KOR_SF_OPEN)) return KOR_ERR_NOT_OPEN;
      if (ParseInt(value) < 0)
        Kor$deleteLogoutFile(c.fcb);
      else
        Kor$addLogoutFile(c.fcb);
      return 0;
    case 29442: WriteTraceLine(s, value); return 0;
    case 29443: SetTraceFile(s, value); return 0;
    case 29446: {
      const int32_t v = ParseInt(value);
      // 0 clears KOR_SF_DEFER_NEXT. Any other value sets it and stores 101 minus the value clipped
      // to 1..100, so 1 gives 100, 100 gives 1, 250 gives 1 and -5 gives 100. Defer clears the
      // flag again, so one deferral is made per setting.
      if (v == 0) {
        s->state &= ~static_cast<uint32_t>(KOR_SF_DEFER_NEXT);
        return 0;
      }
      s->state |= KOR_SF_DEFER_NEXT;
      const int32_t clipped = v < 1 ? 1 : (v > 100 ? 100 : v);
      s->progress_setting = static_cast<uint16_t>(101 - clipped);
      return 0;
    }
    case 29459:
      // The attribute byte is recomputed with the bit set when the value is nonzero and cleared
      // otherwise, then cast back to eight bits.
      s->attributes = static_cast<uint8_t>(ParseInt(value) != 0 ? s->attributes | KOR_DA_ENCRYPT
                                                                : s->attributes & ~KOR_DA_ENCRYPT);
      return 0;
    case 29464:
      s->attributes = static_cast<uint8_t>(ParseInt(value) != 0 ? s->attributes | KOR_DA_OEM
                                                                : s->attributes & ~KOR_DA_OEM);
      return 0;
    case 29460:
      s->options = ReplaceString(s->options, value);
      // The fixed_text bit keeps RefreshTexts from overwriting the text on a closed file. A null
      // result from ReplaceString is reported as KOR_ERR_NO_MEMORY.
      s->fixed_text |= KOR_FT_OPTIONS;
      return s->options ? KOR_OK : KOR_ERR_NO_MEMORY;
    case 29461:
      s->owner = ReplaceString(s->owner, value);
      s->fixed_text |= KOR_FT_OWNER;
      return s->owner ? KOR_OK : KOR_ERR_NO_MEMORY;
    case 29462:
      // The name is completed with the driver's default extension before it is stored.
      s->file_name = ReplaceString(s->file_name, CompleteName(d, value));
      s->fixed_text |= KOR_FT_NAME;
      return s->file_name ? KOR_OK : KOR_ERR_NO_MEMORY;
    case 29481: s->trace_details = static_cast<uint8_t>(ParseInt(value)); return 0;
    case 29510: return AttachRemote(d, c, value);
    default: return kNotServed;
  }
}

}  // namespace

// The driver's handler answers first. Otherwise index 0 (or 29512/29513) goes to the file level
// and a positive index to the field level. A negative index leaves kNotServed.
int32_t GetPropertyOp(Driver& d, Call& c) {
  const int32_t number = ParseInt(c.Str1());
  const auto index = static_cast<int32_t>(c.Arg(0));
  int32_t r = d.GetProperty(c, number, index, c.reply);
  if (r != kNotServed) return r;
  // Output the driver wrote before declining is discarded.
  c.reply.clear();
  if (index == 0 || number == 29512 || number == 29513)
    r = GetFile(d, c, number, index, c.reply);
  else if (index > 0)
    r = GetField(d, c, number, index, c.reply);
  return Served(r);
}

// Falls back by level. Index 0 goes to the file. A positive index accepts only a field name within
// nfields. A negative index selects the -index-th text memo for 31935 and 31744.
int32_t SetPropertyOp(Driver& d, Call& c) {
  const int32_t number = ParseInt(c.Str1());
  const std::string_view value = c.Str2();
  const auto index = static_cast<int32_t>(c.Arg(0));
  int32_t r = d.SetProperty(c, number, index, value);
  if (r != kNotServed) return r;
  FcbHead* s = c.state;
  if (index == 0) {
    r = SetFile(d, c, number, value);
  } else if (index > 0) {
    if (number == 29462 && index <= s->nfields) {
      FieldDesc* fd = d.Field(s, index - 1);
      fd->name = ReplaceString(fd->name, value);
      r = 0;
    }
  } else if (number == 31935 || number == 31744) {
    if (KorDrvMemoHead* m = TextMemo(d, s, -index)) {
      // The value is truncated to the memo size and the rest is padded with spaces: a size of 10
      // and the value "abc" give "abc" followed by seven spaces.
      const size_t n = value.size() < m->size ? value.size() : m->size;
      std::memcpy(m->buffer, value.data(), n);
      std::memset(m->buffer + n, ' ', m->size - n);
      r = 0;
    }
  }
  return Served(r);
}

// component is a 1-based key component, used only by 29471 and 29472. Without a key, every number
// the driver declines is not served.
int32_t GetKeyPropertyOp(Driver& d, Call& c) {
  const int32_t number = ParseInt(c.Str1());
  const auto component = static_cast<int32_t>(c.Arg(0));
  int32_t r = d.GetKeyProperty(c, number, component, c.reply);
  if (r != kNotServed) return r;
  c.reply.clear();
  const KorDrvKcbHead* k = c.key;
  if (k == nullptr) return KOR_ERR_NOT_SERVED;
  const bool index = (k->attributes & KOR_DK_INDEX) != 0;
  switch (number) {
    case 29462: c.reply = k->name ? k->name : ""; return 0;
    case 29463: c.reply = k->ext_name ? k->ext_name : ""; return 0;
    case 29466: c.reply = Decimal(k->ncomponents); return 0;
    // An index key reports 1 here whatever its KOR_DK_DUP bit.
    case 29467: c.reply = Flag(index || (k->attributes & KOR_DK_DUP)); return 0;
    case 29468: c.reply = Flag(k->attributes & KOR_DK_OPT); return 0;
    case 29469: c.reply = Flag(k->attributes & KOR_DK_NOCASE); return 0;
    case 29470: c.reply = Flag(k->attributes & KOR_DK_FLAG4); return 0;
    case 29471:
    case 29472: {
      if (component < 1 || component > k->ncomponents) return KOR_ERR_NOT_SERVED;
      const KorDrvComponent& comp = k->components[component - 1];
      if (number == 29471)
        c.reply = Decimal(static_cast<const FieldDesc*>(comp.field)->index);
      else
        c.reply = Flag(!comp.descending);
      return 0;
    }
    case 31745: c.reply = index ? "INDEX" : "KEY"; return 0;
    default: return KOR_ERR_NOT_SERVED;
  }
}

}  // namespace KOR_DRV_NS
}  // namespace kor::drv
