// Randomized model test: thousands of ADD/PUT/DELETE through the runtime on a
// table with a unique key, a key with duplicates and a descending component,
// an optional key and a case-insensitive key over Turkish letters; then every
// key scanned both ways must equal the model, and the key files must pass
// their own full check. Repeated with RECLAIM and with an owner + ENCRYPT.
// The model orders its keys on its own, from ICU's Turkish collation, never
// through the driver's key encoding.
// Also: two processes sharing one table deny-none see each other's changes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <random>

#include "dat/check.h"
#include "dat_harness.h"
#include "dat_station.h"

namespace {

using dat_test::BoundTable;
using dat_test::Err;
using dat_test::ProcessEnd;
using dat_test::Station;

// Fields: 2 ID, 3 GRP, 4 TAG, 5 NAME.
constexpr const char* kModel = R"(
MODEL     FILE,DRIVER('KORVANE'),PRE(MOD),CREATE@ATTR@
BYID        KEY(MOD:ID)
BYGRP       KEY(MOD:GRP,-MOD:ID),DUP
BYTAG       KEY(MOD:TAG),DUP,OPT
BYNAME      KEY(MOD:NAME),NOCASE,DUP
RECORD      RECORD
ID            LONG
GRP           SHORT
TAG           STRING(3)
NAME          STRING(5)
            END
          END
)";

struct Row {
  int32_t id;
  int16_t grp;
  std::string tag;
  std::string name;
};

std::string Decl(const std::string& attrs) {
  std::string d = kModel;
  d.replace(d.find("@ATTR@"), 6, attrs);
  return d;
}

// The order the driver promises for a text component of a key, worked out
// here from ICU alone: the field's Windows-1254 bytes (blank padded to the
// field's size) are compared one character at a time, each pair by ICU's
// collator for Turkish ("tr") at tertiary strength; two characters the
// collator calls equal (control codes, the page's unused bytes) go by their
// byte values. A NOCASE key first turns every character into its Turkish
// capital (ICU's upper case for "tr", where that is one character of the
// page): "i" becomes "\xDD" (dotted capital I), "\xFD" (dotless i) becomes "I".
class TurkishOrder {
 public:
  TurkishOrder() {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("windows-1254", &status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU has no windows-1254 converter");
    collator_.reset(icu::Collator::createInstance(icu::Locale("tr"), status));
    if (U_FAILURE(status) || !collator_) throw std::runtime_error("ICU has no Turkish collator");
    collator_->setStrength(icu::Collator::TERTIARY);
    // Every byte's character (nothing for a byte the page leaves unused).
    std::array<bool, 256> defined{};
    for (int b = 0; b < 256; ++b) {
      UErrorCode st = U_ZERO_ERROR;
      ucnv_reset(converter);
      ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
      UChar out[4];
      const char byte = static_cast<char>(b);
      const int32_t n = ucnv_toUChars(converter, out, 4, &byte, 1, &st);
      if (U_SUCCESS(st) && n == 1 && out[0] != 0xFFFD) {
        chars_[static_cast<size_t>(b)] = icu::UnicodeString(out[0]);
        defined[static_cast<size_t>(b)] = true;
      }
    }
    // Turkish capitals, back to bytes of the page.
    for (int b = 0; b < 256; ++b) {
      upper_[static_cast<size_t>(b)] = static_cast<uint8_t>(b);
      if (!defined[static_cast<size_t>(b)]) continue;
      icu::UnicodeString capital = chars_[static_cast<size_t>(b)];
      capital.toUpper(icu::Locale("tr"));
      if (capital.countChar32() != 1) continue;
      for (int c = 0; c < 256; ++c)
        if (defined[static_cast<size_t>(c)] && chars_[static_cast<size_t>(c)] == capital)
          upper_[static_cast<size_t>(b)] = static_cast<uint8_t>(c);
    }
    ucnv_close(converter);
  }

  // -1, 0 or 1 as text a sorts before, with or after text b (same length).
  int Compare(const std::string& a, const std::string& b, bool nocase) const {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      uint8_t x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[i]);
      if (nocase) {
        x = upper_[x];
        y = upper_[y];
      }
      if (x == y) continue;
      UErrorCode status = U_ZERO_ERROR;
      const UCollationResult r = collator_->compare(chars_[x], chars_[y], status);
      if (r != UCOL_EQUAL) return r == UCOL_LESS ? -1 : 1;
      return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  }

 private:
  std::unique_ptr<icu::Collator> collator_;
  std::array<icu::UnicodeString, 256> chars_;
  std::array<uint8_t, 256> upper_{};
};

const TurkishOrder& Turkish() {
  static const TurkishOrder order;
  return order;
}

// A text as the record holds it: blank padded (or cut) to the field's size.
std::string Padded(const std::string& text, size_t size) {
  std::string out = text.substr(0, size);
  out.resize(size, ' ');
  return out;
}

class DatModel : public ::testing::TestWithParam<const char*> {
 protected:
  void Fill(BoundTable& t, const Row& r) {
    t.SetLong(2, r.id);
    t.SetShort(3, r.grp);
    t.SetString(4, r.tag);
    t.SetString(5, r.name);
  }
  // The model's order of a key: the values the key promises, then record
  // number among equal values.
  //   0 BYID    ID ascending
  //   1 BYGRP   GRP, then ID -- ascending too: a descending component ("-")
  //             is not kept by the format, which keeps every key ascending
  //   2 BYTAG   TAG in Turkish order; records with a blank TAG have no entry
  //   3 BYNAME  NAME in Turkish order, case-insensitive
  std::vector<uint32_t> Expected(BoundTable& t, int key, const std::map<uint32_t, Row>& rows) {
    const size_t tag_size = t.Field(4).size, name_size = t.Field(5).size;
    auto compare = [&](const Row& a, const Row& b) -> int {
      switch (key) {
        case 0: return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
        case 1:
          if (a.grp != b.grp) return a.grp < b.grp ? -1 : 1;
          return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
        case 2: return Turkish().Compare(Padded(a.tag, tag_size), Padded(b.tag, tag_size), false);
        default:
          return Turkish().Compare(Padded(a.name, name_size), Padded(b.name, name_size), true);
      }
    };
    std::vector<std::pair<uint32_t, const Row*>> entries;
    for (const auto& [recno, r] : rows) {
      if (key == 2 && Padded(r.tag, tag_size) == std::string(tag_size, ' ')) continue;
      entries.emplace_back(recno, &r);
    }
    std::sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
      const int c = compare(*a.second, *b.second);
      return c != 0 ? c < 0 : a.first < b.first;
    });
    std::vector<uint32_t> order;
    for (const auto& e : entries) order.push_back(e.first);
    return order;
  }
  std::vector<uint32_t> Scan(BoundTable& t, int key, bool forward) {
    std::vector<uint32_t> got;
    Kor$FILE_SETk(t.block(), t.key(key));
    for (int guard = 0; guard < 100000; ++guard) {
      forward ? Kor$FILE_NEXT(t.block()) : Kor$FILE_PREV(t.block());
      if (Err() != 0) {
        EXPECT_EQ(Err(), KOR_ERR_NO_RECORD);
        break;
      }
      got.push_back(static_cast<uint32_t>(Kor$FILE_POINTERf(t.block())));
    }
    return got;
  }
};

TEST_P(DatModel, RandomWritesMatchTheModel) {
  const std::string attrs = GetParam();
  const bool reclaim = attrs.find("RECLAIM") != std::string::npos;
  std::string dir = dat_test::FreshDir("model");
  BoundTable t(Decl(attrs), "MODEL", dir, "MODEL.DAT");
  ASSERT_TRUE(t.ok());
  Kor$FILE_CREATE(t.block());
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  Kor$FILE_OPEN(t.block(), KOR_ACCESS_READWRITE | KOR_SHARE_DENY_WRITE);
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  Kor$FILE_STREAM(t.block());

  std::mt19937 rng(20240611);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* names[] = {"ilk",
                         "\xDDLK",
                         "Ilgaz",
                         "\xFDrmak",
                         "IRMAK",
                         "\xE7i\xE7"
                         "ek",
                         "\xC7\xDD\xC7"
                         "EK",
                         "zeki",
                         "ZEKI",
                         "\xFE"
                         "ahin",
                         "Sahin",
                         "a"};
  const char* tags[] = {"", "", "x", "y", "zz", "abc"};
  auto random_row = [&] {
    return Row{pick(3000) - 1500, static_cast<int16_t>(pick(7) - 3), tags[pick(6)],
               names[pick(12)]};
  };

  std::map<uint32_t, Row> model;  // live records by number
  std::vector<uint32_t> deleted;  // the deleted chain, head last
  uint32_t record_count = 0;
  auto id_taken = [&](int32_t id, uint32_t except) {
    for (const auto& [n, r] : model)
      if (r.id == id && n != except) return true;
    return false;
  };

  for (int step = 0; step < 4000; ++step) {
    const int op = model.size() < 20 ? 0 : pick(10);
    if (op < 5) {  // ADD
      Row r = random_row();
      Fill(t, r);
      Kor$FILE_ADDf(t.block());
      if (id_taken(r.id, 0)) {
        ASSERT_EQ(Err(), KOR_ERR_DUPLICATE_KEY) << "step " << step;
        continue;
      }
      ASSERT_EQ(Err(), 0) << "step " << step << ": " << Kor$FILEERRORMSG();
      uint32_t expect_n;
      if (reclaim && !deleted.empty()) {
        expect_n = deleted.back();
        deleted.pop_back();
      } else {
        expect_n = ++record_count;
      }
      ASSERT_EQ(Kor$FILE_POINTERf(t.block()), expect_n) << "step " << step;
      model[expect_n] = r;
    } else {
      auto it = model.begin();
      std::advance(it, pick(static_cast<int>(model.size())));
      const uint32_t n = it->first;
      Kor$FILE_GET(t.block(), static_cast<int32_t>(n));
      ASSERT_EQ(Err(), 0);
      ASSERT_EQ(t.Long(2), it->second.id);
      if (op < 8) {  // PUT
        Row r = random_row();
        if (pick(3) == 0) r.id = it->second.id;  // keep the unique value now and then
        Fill(t, r);
        Kor$FILE_PUTf(t.block());
        if (id_taken(r.id, n)) {
          ASSERT_EQ(Err(), KOR_ERR_DUPLICATE_KEY) << "step " << step;
          continue;
        }
        ASSERT_EQ(Err(), 0) << "step " << step << ": " << Kor$FILEERRORMSG();
        it->second = r;
      } else {  // DELETE
        Kor$FILE_DELETE(t.block());
        ASSERT_EQ(Err(), 0) << "step " << step;
        model.erase(it);
        deleted.push_back(n);
      }
    }
  }
  Kor$FILE_FLUSH(t.block());
  EXPECT_EQ(static_cast<size_t>(Kor$FILE_RECORDSf(t.block())), model.size());
  for (int key = 0; key < 4; ++key) {
    std::vector<uint32_t> expect = Expected(t, key, model);
    EXPECT_EQ(Scan(t, key, true), expect) << "key " << key;
    std::reverse(expect.begin(), expect.end());
    EXPECT_EQ(Scan(t, key, false), expect) << "key " << key << " backward";
    EXPECT_EQ(static_cast<size_t>(Kor$FILE_RECORDSk(t.block(), t.key(key))), expect.size());
  }
  // Record order gives every live record once, by number.
  std::vector<uint32_t> numbers;
  Kor$FILE_SETf(t.block());
  dat_test::ReadSequence(
      t.block(), [&] { numbers.push_back(static_cast<uint32_t>(Kor$FILE_POINTERf(t.block()))); });
  std::vector<uint32_t> live;
  for (const auto& kv : model) live.push_back(kv.first);
  EXPECT_EQ(numbers, live);
  Kor$FILE_CLOSE(t.block());

  // The table passes the driver's full check.
  const kor::dat::TableCheck check = kor::dat::CheckTable(*t.block(), t.path(), t.table().owner());
  ASSERT_TRUE(check.checked()) << check.declaration_error << " " << check.open_error;
  EXPECT_TRUE(check.problems.empty()) << ::testing::PrintToString(check.problems);
  EXPECT_EQ(size_t{check.live}, model.size());
}

INSTANTIATE_TEST_SUITE_P(Attributes, DatModel,
                         ::testing::Values("", ",RECLAIM",
                                           ",RECLAIM,ENCRYPT,OWNER('g\xC3\xBCvenlik')"),
                         [](const auto& info) {
                           std::string a = info.param;
                           return a.empty() ? std::string("Plain")
                                  : a.find("OWNER") != std::string::npos
                                      ? std::string("OwnerEncrypt")
                                      : std::string("Reclaim");
                         });

// Two stations: each opens the table deny-none in its own process; what one
// writes the other reads, in record and in key order.
TEST(DatShare, TwoProcessesDenyNoneSeeEachOthersChanges) {
  std::string dir = dat_test::FreshDir("share");
  const std::string decl = Decl("");
  const int kShared = KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE;
  {
    BoundTable t(decl, "MODEL", dir, "MODEL.DAT");
    ASSERT_TRUE(t.ok());
    Kor$FILE_CREATE(t.block());
    ASSERT_EQ(Err(), 0);
  }
  BoundTable t(decl, "MODEL", dir, "MODEL.DAT");
  Kor$FILE_SHARE(t.block(), kShared);
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  for (int i = 0; i < 10; ++i) {
    t.SetLong(2, i * 2);
    t.SetShort(3, 1);
    t.SetString(4, "p");
    t.SetString(5, "P");
    Kor$FILE_ADDf(t.block());
    ASSERT_EQ(Err(), 0);
  }
  {
    // The second station: sees this one's ten, adds ten odd IDs, changes one.
    Station other(dat_test::WriteDeclaration(dir, decl));
    auto step = [&](const std::string& command) {
      const dat_test::Answer a = other.Do(command);
      ASSERT_EQ(a.error, 0) << command << ": " << a.value;
    };
    ASSERT_NO_FATAL_FAILURE(step("bind MODEL " + t.path()));
    ASSERT_NO_FATAL_FAILURE(step("share MODEL " + dat_test::Mode(kShared)));
    const dat_test::Answer records = other.Do("records MODEL");
    ASSERT_EQ(records.error, 0);
    EXPECT_EQ(records.value, "10");
    for (int i = 0; i < 10; ++i) {
      for (const std::string& command :
           {"long MODEL 2 " + std::to_string(i * 2 + 1), std::string("short MODEL 3 2"),
            std::string("string MODEL 4 c"), std::string("string MODEL 5 C"),
            std::string("add MODEL")})
        ASSERT_NO_FATAL_FAILURE(step(command));
    }
    for (const char* command :
         {"long MODEL 2 4", "getkey MODEL 0", "string MODEL 5 CHANGED", "put MODEL"})
      ASSERT_NO_FATAL_FAILURE(step(command));
    ASSERT_EQ(other.Finish(), ProcessEnd::Exit(0));
  }
  EXPECT_EQ(Kor$FILE_RECORDSf(t.block()), 20);
  EXPECT_EQ(Kor$FILE_RECORDSk(t.block(), t.key(0)), 20);
  std::vector<int32_t> ids;
  Kor$FILE_SETk(t.block(), t.key(0));
  dat_test::ReadSequence(t.block(), [&] { ids.push_back(t.Long(2)); });
  std::vector<int32_t> expect(20);
  for (int i = 0; i < 20; ++i) expect[static_cast<size_t>(i)] = i;
  EXPECT_EQ(ids, expect);
  t.SetLong(2, 4);
  Kor$FILE_GETfk(t.block(), t.key(0));
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(t.String(5), "CHANG");
  // And this station's next ADD lands after the other's records.
  t.SetLong(2, 100);
  Kor$FILE_ADDf(t.block());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(Kor$FILE_POINTERf(t.block()), 21);
}

}  // namespace
