// Randomized model test: thousands of ADD/PUT/DELETE through the runtime on a
// table with a unique key, a key with duplicates and a descending component,
// an optional key and a case-insensitive key over Turkish letters; then every
// key scanned both ways must equal the model, and the key files must pass
// their own full check. Repeated with RECLAIM and with an owner + ENCRYPT.
// Also: two processes sharing one table deny-none see each other's changes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>

#include "dat/check.h"
#include "dat_harness.h"
#include "key/keyfile.h"

namespace {

using dat_test::BoundTable;
using dat_test::Err;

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

class DatModel : public ::testing::TestWithParam<const char*> {
 protected:
  void Fill(BoundTable& t, const Row& r) {
    t.SetLong(2, r.id);
    t.SetShort(3, r.grp);
    t.SetString(4, r.tag);
    t.SetString(5, r.name);
  }
  // The model's order of a key: the key module's own encoding of each row
  // (with the platform's Turkish text services), then record number.
  std::vector<uint32_t> Expected(BoundTable& t, int key, const std::map<uint32_t, Row>& rows) {
    kor::dat::KeyFile* unused = nullptr;
    (void)unused;
    const KorField* f = t.table().desc().fields;
    kor::dat::KeyDecl kd;
    kd.text = &kor::dat::PlatformKeyText();
    auto comp = [&](int field, uint8_t type) {
      kor::dat::KeyComponent c;
      c.type = type;
      c.offset = f[field - 1].offset;
      c.size = static_cast<uint8_t>(f[field - 1].size);
      kd.components.push_back(c);
    };
    switch (key) {
      case 0: comp(2, kor::dat::kDatLong); break;
      case 1: comp(3, kor::dat::kDatShort); comp(2, kor::dat::kDatLong); break;
      case 2: comp(4, kor::dat::kDatString); kd.optional = true; break;
      case 3: comp(5, kor::dat::kDatString); kd.nocase = true; break;
    }
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> entries;
    std::vector<char> saved(t.record(), t.record() + t.table().record_size());
    for (const auto& [recno, r] : rows) {
      Fill(t, r);
      std::span<const uint8_t> rec(reinterpret_cast<const uint8_t*>(t.record()),
                                   t.table().record_size());
      if (kd.optional && kor::dat::IsBlankKey(kd, rec)) continue;
      std::vector<uint8_t> v;
      EXPECT_EQ(kor::dat::EncodeKey(kd, rec, &v), 0);
      entries.emplace_back(std::move(v), recno);
    }
    std::copy(saved.begin(), saved.end(), t.record());
    std::sort(entries.begin(), entries.end());
    std::vector<uint32_t> order;
    for (const auto& e : entries) order.push_back(e.second);
    return order;
  }
  std::vector<uint32_t> Scan(BoundTable& t, int key, bool forward) {
    std::vector<uint32_t> got;
    Kor$FILE_SETk(t.block(), t.key(key));
    for (int guard = 0; guard < 100000; ++guard) {
      forward ? Kor$FILE_NEXT(t.block()) : Kor$FILE_PREV(t.block());
      if (Err() != 0) {
        EXPECT_EQ(Err(), 33);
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
  Kor$FILE_OPEN(t.block(), 0x22);
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  Kor$FILE_STREAM(t.block());

  std::mt19937 rng(20240611);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* names[] = {"ilk", "\xDDLK", "Ilgaz", "\xFDrmak", "IRMAK", "\xE7i\xE7" "ek",
                         "\xC7\xDD\xC7" "EK", "zeki", "ZEKI", "\xFE" "ahin", "Sahin", "a"};
  const char* tags[] = {"", "", "x", "y", "zz", "abc"};
  auto random_row = [&] {
    return Row{pick(3000) - 1500, static_cast<int16_t>(pick(7) - 3), tags[pick(6)], names[pick(12)]};
  };

  std::map<uint32_t, Row> model;      // live records by number
  std::vector<uint32_t> deleted;      // the deleted chain, head last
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
        ASSERT_EQ(Err(), 40) << "step " << step;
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
          ASSERT_EQ(Err(), 40) << "step " << step;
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
  for (Kor$FILE_NEXT(t.block()); Err() == 0; Kor$FILE_NEXT(t.block()))
    numbers.push_back(static_cast<uint32_t>(Kor$FILE_POINTERf(t.block())));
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
                         ::testing::Values("", ",RECLAIM", ",RECLAIM,ENCRYPT,OWNER('g\xC3\xBCvenlik')"),
                         [](const auto& info) {
                           std::string a = info.param;
                           return a.empty() ? std::string("Plain")
                                  : a.find("OWNER") != std::string::npos ? std::string("OwnerEncrypt")
                                                                         : std::string("Reclaim");
                         });

// Two stations: each opens the table deny-none in its own process; what one
// writes the other reads, in record and in key order.
TEST(DatShare, TwoProcessesDenyNoneSeeEachOthersChanges) {
  std::string dir = dat_test::FreshDir("share");
  const std::string decl = Decl("");
  {
    BoundTable t(decl, "MODEL", dir, "MODEL.DAT");
    ASSERT_TRUE(t.ok());
    Kor$FILE_CREATE(t.block());
    ASSERT_EQ(Err(), 0);
  }
  BoundTable t(decl, "MODEL", dir, "MODEL.DAT");
  Kor$FILE_SHARE(t.block(), 0x42);
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  for (int i = 0; i < 10; ++i) {
    t.SetLong(2, i * 2);
    t.SetShort(3, 1);
    t.SetString(4, "p");
    t.SetString(5, "P");
    Kor$FILE_ADDf(t.block());
    ASSERT_EQ(Err(), 0);
  }
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The second station: sees the parent's ten, adds ten odd IDs, changes one.
    int code = 0;
    {
      BoundTable c(decl, "MODEL", dir, "MODEL.DAT");
      Kor$FILE_SHARE(c.block(), 0x42);
      if (Err() != 0) code = 10;
      if (code == 0 && Kor$FILE_RECORDSf(c.block()) != 10) code = 11;
      for (int i = 0; code == 0 && i < 10; ++i) {
        c.SetLong(2, i * 2 + 1);
        c.SetShort(3, 2);
        c.SetString(4, "c");
        c.SetString(5, "C");
        Kor$FILE_ADDf(c.block());
        if (Err() != 0) code = 12;
      }
      c.SetLong(2, 4);
      Kor$FILE_GETfk(c.block(), c.key(0));
      if (code == 0 && Err() != 0) code = 13;
      c.SetString(5, "CHANGED");
      Kor$FILE_PUTf(c.block());
      if (code == 0 && Err() != 0) code = 14;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Kor$FILE_RECORDSf(t.block()), 20);
  EXPECT_EQ(Kor$FILE_RECORDSk(t.block(), t.key(0)), 20);
  std::vector<int32_t> ids;
  Kor$FILE_SETk(t.block(), t.key(0));
  for (Kor$FILE_NEXT(t.block()); Err() == 0; Kor$FILE_NEXT(t.block())) ids.push_back(t.Long(2));
  std::vector<int32_t> expect(20);
  for (int i = 0; i < 20; ++i) expect[static_cast<size_t>(i)] = i;
  EXPECT_EQ(ids, expect);
  t.SetLong(2, 4);
  Kor$FILE_GETfk(t.block(), t.key(0));
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(t.String(5), "CHANG");
  // And the parent's next ADD lands after the child's records.
  t.SetLong(2, 100);
  Kor$FILE_ADDf(t.block());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(Kor$FILE_POINTERf(t.block()), 21);
}

}  // namespace
