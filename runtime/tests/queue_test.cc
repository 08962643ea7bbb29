// In-memory lists: adding, reading, changing, deleting, finding by key and
// sorting, with Turkish names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kor/queue.h"
#include "kor/services.h"

namespace {

// QUE-like list: KAYYIL SHORT; OGRADI STRING(10); OGRSOY STRING(10);
// ORT REAL; KOMNO DECIMAL(3,0) (2 bytes); DOGTAR DATE.
struct Row {
  int16_t kayyil;
  std::string adi, soyadi;
  double ort;
  uint8_t komno[2];
  uint8_t dogtar[4];
};

// 36 bytes: the field sizes of fields_ laid end to end.
constexpr int32_t kRecLen = 2 + 10 + 10 + 8 + 2 + 4;

// Builds a descriptor by hand. Field 1 is the QUE group spanning the record with its 6 members,
// and fields 2 to 7 follow the Field enum. The queue is bound to buf_: adding copies buf_ into a
// new entry, and reading copies an entry back into buf_.
class QueueTest : public ::testing::Test {
 protected:
  // Field numbers are 1-based and the group takes 1, so kKayyil is 2. Key arrays below use these
  // numbers, negated for descending order.
  enum Field { kGroup = 1, kKayyil, kAdi, kSoyadi, kOrt, kKomno, kDogtar };

  QueueTest() {
    auto f = [](uint8_t type, uint32_t offset, uint32_t size, const char* label) {
      KorField x{};
      x.type = type;
      x.offset = offset;
      x.size = size;
      x.label = x.name = label;
      x.picture = x.options = x.comment = "";
      return x;
    };
    fields_ = {f(KOR_T_GROUP, 0, kRecLen, "QUE"), f(KOR_T_SHORT, 0, 2, "KAYYIL"),
               f(KOR_T_STRING, 2, 10, "OGRADI"),  f(KOR_T_STRING, 12, 10, "OGRSOY"),
               f(KOR_T_REAL, 22, 8, "ORT"),       f(KOR_T_DECIMAL, 30, 2, "KOMNO"),
               f(KOR_T_DATE, 32, 4, "DOGTAR")};
    fields_[0].group_count = 6;
    desc_.prefix = "QUE";
    desc_.nfields = static_cast<int32_t>(fields_.size());
    desc_.fields = fields_.data();
    q_ = Kor$NEWqueue(&desc_, buf_, kRecLen);
  }
  ~QueueTest() override { Kor$DISPOSEqueue(q_); }

  // Writes one record into buf_ in the layout of fields_. Strings are blank-padded or cut to 10
  // bytes, and the REAL is the host's 8-byte double. DATE is stored as day, month, then the year's
  // low and high bytes.
  void set(int16_t kayyil, const std::string& adi, const std::string& soyadi = "", double ort = 0,
           int komno = 0, int year = 2000, int month = 1, int day = 1) {
    std::memcpy(buf_, &kayyil, 2);
    std::string a = adi, s = soyadi;
    a.resize(10, ' ');
    s.resize(10, ' ');
    std::memcpy(buf_ + 2, a.data(), 10);
    std::memcpy(buf_ + 12, s.data(), 10);
    std::memcpy(buf_ + 22, &ort, 8);
    // DECIMAL(3,0): sign nibble + 3 digits
    const int m = komno < 0 ? -komno : komno;
    // The first byte holds the sign in its high nibble and the hundreds digit in its low nibble.
    // The second holds tens and units. For example, 12 gives 0x00, 0x12, and -7 gives 0xF0, 0x07.
    buf_[30] = static_cast<char>((komno < 0 ? 0xF0 : 0x00) | (m / 100));
    buf_[31] = static_cast<char>(((m / 10) % 10) << 4 | (m % 10));
    buf_[32] = static_cast<char>(day);
    buf_[33] = static_cast<char>(month);
    buf_[34] = static_cast<char>(year & 0xFF);
    buf_[35] = static_cast<char>(year >> 8);
  }
  void add(int16_t kayyil, const std::string& adi, const std::string& soyadi = "", double ort = 0,
           int komno = 0, int year = 2000, int month = 1, int day = 1) {
    set(kayyil, adi, soyadi, ort, komno, year, month, day);
    // A null key array with count 0 appends the entry at the end and makes it current.
    ASSERT_EQ(Kor$ADDqueue(q_, nullptr, 0), 0);
  }
  int16_t kayyil() const {
    int16_t v;
    std::memcpy(&v, buf_, 2);
    return v;
  }
  std::string adi() const {
    std::string s(buf_ + 2, 10);
    // Strips the blank padding added by set. For an all-blank name, find_last_not_of gives npos,
    // and npos + 1 wraps to 0, giving "".
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  // The names in list order.
  std::vector<std::string> names() {
    // Reads every entry by 1-based position into buf_. This overwrites buf_ and leaves the pointer
    // on the last entry.
    std::vector<std::string> out;
    for (int32_t i = 1; i <= Kor$RECORDSqueue(q_); ++i) {
      EXPECT_EQ(Kor$GETqueueptr(q_, i), 0);
      out.push_back(adi());
    }
    return out;
  }

  std::vector<KorField> fields_;
  KorClassDesc desc_{};
  char buf_[kRecLen]{};
  KorQueue* q_ = nullptr;
};

using Names = std::vector<std::string>;

TEST_F(QueueTest, AddGetPutDelete) {
  add(2001, "AHMET");
  add(2002, "AYSE");
  add(2003, "MEHMET");
  EXPECT_EQ(Kor$RECORDSqueue(q_), 3);
  // The pointer names the current entry: after adding, the entry just added; after a GET, the
  // entry read.
  EXPECT_EQ(Kor$POINTERqueue(q_), 3);

  ASSERT_EQ(Kor$GETqueueptr(q_, 2), 0);
  EXPECT_EQ(kayyil(), 2002);
  EXPECT_EQ(adi(), "AYSE");

  set(2002, "AYSEGUL");
  // PUT rewrites the current entry (2, from the GET) from buf_. DELETE below removes the current
  // entry.
  ASSERT_EQ(Kor$PUTqueue(q_), 0);
  EXPECT_EQ(names(), (Names{"AHMET", "AYSEGUL", "MEHMET"}));

  ASSERT_EQ(Kor$GETqueueptr(q_, 1), 0);
  ASSERT_EQ(Kor$DELETEqueue(q_), 0);
  EXPECT_EQ(names(), (Names{"AYSEGUL", "MEHMET"}));

  // The buffer is a copy: changing it does not change the list.
  set(1, "X");
  EXPECT_EQ(names(), (Names{"AYSEGUL", "MEHMET"}));
}

TEST_F(QueueTest, NotFoundConditionsSetTheQueueEntryError) {
  // Each failure returns KOR_ERR_QUEUE_ENTRY and also sets the runtime's error code, which the
  // next successful call clears.
  EXPECT_EQ(Kor$PUTqueue(q_), KOR_ERR_QUEUE_ENTRY);  // no current entry
  EXPECT_EQ(Kor$ErrCodeVal(), KOR_ERR_QUEUE_ENTRY);
  EXPECT_EQ(Kor$DELETEqueue(q_), KOR_ERR_QUEUE_ENTRY);
  add(1, "A");
  EXPECT_EQ(Kor$ErrCodeVal(), 0);  // success clears
  // Positions are 1-based, so 0, -1 and one past the last entry are all out of range.
  for (int32_t pos : {0, -1, 2}) {
    EXPECT_EQ(Kor$GETqueueptr(q_, pos), KOR_ERR_QUEUE_ENTRY) << pos;
  }
  ASSERT_EQ(Kor$GETqueueptr(q_, 1), 0);
  ASSERT_EQ(Kor$DELETEqueue(q_), 0);
  EXPECT_EQ(Kor$DELETEqueue(q_), KOR_ERR_QUEUE_ENTRY);  // deleted entry is no longer current
  // Deleting the current entry leaves no current entry, so the pointer is 0.
  EXPECT_EQ(Kor$POINTERqueue(q_), 0);
  EXPECT_EQ(Kor$GETqueueptr(nullptr, 1), KOR_ERR_QUEUE_ENTRY);
  EXPECT_EQ(Kor$RECORDSqueue(nullptr), 0);
}

TEST_F(QueueTest, FindsByKeyValueOfTheBuffer) {
  add(2001, "ALİ", "YILMAZ");
  add(2002, "VELİ", "KAYA");
  add(2002, "ALİ", "KAYA");
  const int32_t by_year_and_name[] = {kKayyil, kAdi};
  set(2002, "ALİ");
  // Finds the first entry whose key fields equal those in buf_, copies it into buf_ and makes it
  // current. 2002 with ALİ matches only entry 3, so its surname KAYA lands in buf_.
  ASSERT_EQ(Kor$GETqueueskey(q_, by_year_and_name, 2), 0);
  EXPECT_EQ(Kor$POINTERqueue(q_), 3);
  EXPECT_EQ(std::string(buf_ + 12, 4), "KAYA");

  const int32_t by_name[] = {kAdi};
  set(0, "ALİ");
  ASSERT_EQ(Kor$GETqueueskey(q_, by_name, 1), 0);
  EXPECT_EQ(Kor$POINTERqueue(q_), 1);  // the first match

  set(0, "ZEKİ");
  EXPECT_EQ(Kor$GETqueueskey(q_, by_name, 1), KOR_ERR_QUEUE_ENTRY);
  const int32_t bad[] = {99};
  // A field number beyond the 7 described, or 0, is refused as a bad description rather than
  // treated as not found.
  EXPECT_EQ(Kor$GETqueueskey(q_, bad, 1), KOR_ERR_BAD_DESCRIPTION);
  const int32_t zero[] = {0};
  EXPECT_EQ(Kor$GETqueueskey(q_, zero, 1), KOR_ERR_BAD_DESCRIPTION);
}

TEST_F(QueueTest, SortsTurkishNamesInCollationOrder) {
  // 1254 bytes: Ç=C7 Ş=DE İ=DD Ö=D6 Ü=DC ı=FD
  add(1,
      "\xDE"
      "EYMA");  // ŞEYMA
  add(2, "SEDA");
  add(3,
      "\xC7"
      "A\xD0"
      "LA");  // ÇAĞLA
  add(4, "CEM");
  add(5,
      "\xDC"
      "M\xDD"
      "T");  // ÜMİT
  add(6, "UMUT");
  add(7,
      "\xD6"
      "ZGE");  // ÖZGE
  add(8, "ZEYNEP");
  add(9,
      "\xDD"
      "PEK");  // İPEK
  add(10, "IRMAK");
  const int32_t by_name[] = {kAdi};
  ASSERT_EQ(Kor$SORTqueuekey(q_, by_name, 1), 0);
  EXPECT_EQ(names(), (Names{"CEM",
                            "\xC7"
                            "A\xD0"
                            "LA",
                            "IRMAK",
                            "\xDD"
                            "PEK",
                            "\xD6"
                            "ZGE",
                            "SEDA",
                            "\xDE"
                            "EYMA",
                            "UMUT",
                            "\xDC"
                            "M\xDD"
                            "T",
                            "ZEYNEP"}));
}

TEST_F(QueueTest, SortIsStableAndHonoursDirection) {
  add(2001, "B");
  add(2002, "A");
  add(2001, "C");
  add(2002, "D");
  add(2001, "A");
  const int32_t year_down[] = {-kKayyil};
  // A negative field number sorts that field descending. The sort is stable, so entries with equal
  // keys keep their current order: the 2002 entries A and D stay in arrival order, as do B, C and
  // A from 2001.
  ASSERT_EQ(Kor$SORTqueuekey(q_, year_down, 1), 0);
  EXPECT_EQ(names(), (Names{"A", "D", "B", "C", "A"}));  // arrival order kept within a year
  const int32_t year_then_name[] = {kKayyil, -kAdi};
  // The year ascends, and within each year the name descends: 2001 gives C, B, A, then 2002 gives
  // D, A.
  ASSERT_EQ(Kor$SORTqueuekey(q_, year_then_name, 2), 0);
  EXPECT_EQ(names(), (Names{"C", "B", "A", "D", "A"}));
  EXPECT_EQ(Kor$POINTERqueue(q_), 5);  // names() read them all
}

TEST_F(QueueTest, SortsNumbersDecimalsAndDatesByValue) {
  add(-5, "R1", "", 2.5, 12, 2001, 12, 31);
  add(300, "R2", "", -1.0, -7, 2001, 1, 15);
  add(7, "R3", "", 10.0, 0, 1999, 6, 1);
  add(-100, "R4", "", 0.25, 5, 2001, 2, 1);
  const int32_t by_short[] = {kKayyil};
  ASSERT_EQ(Kor$SORTqueuekey(q_, by_short, 1), 0);
  // SHORT compares as a signed value (-100, -5, 7, 300), and REAL by value. DECIMAL is read
  // through its sign nibble (-7, 0, 5, 12). DATE compares as a calendar date, from 1999-06-01 to
  // 2001-12-31.
  EXPECT_EQ(names(), (Names{"R4", "R1", "R3", "R2"}));
  const int32_t by_real[] = {kOrt};
  ASSERT_EQ(Kor$SORTqueuekey(q_, by_real, 1), 0);
  EXPECT_EQ(names(), (Names{"R2", "R4", "R1", "R3"}));
  const int32_t by_decimal[] = {kKomno};
  ASSERT_EQ(Kor$SORTqueuekey(q_, by_decimal, 1), 0);
  EXPECT_EQ(names(), (Names{"R2", "R3", "R4", "R1"}));
  const int32_t by_date[] = {kDogtar};
  ASSERT_EQ(Kor$SORTqueuekey(q_, by_date, 1), 0);
  EXPECT_EQ(names(), (Names{"R3", "R2", "R4", "R1"}));
}

TEST_F(QueueTest, AddWithKeyInsertsInOrderAfterEqualEntries) {
  const int32_t by_year[] = {kKayyil};
  for (auto [year, name] : std::vector<std::pair<int16_t, const char*>>{
           {2003, "A"}, {2001, "B"}, {2002, "C"}, {2001, "D"}, {2004, "E"}, {2000, "F"}}) {
    set(year, name);
    // With a key, the entry is inserted in sorted position after any equal entries and becomes
    // current. The second 2001 (D) therefore lands after B.
    ASSERT_EQ(Kor$ADDqueue(q_, by_year, 1), 0);
    EXPECT_EQ(Kor$GETqueueptr(q_, Kor$POINTERqueue(q_)), 0);
    EXPECT_EQ(adi(), name);  // the pointer names the new entry
  }
  EXPECT_EQ(names(), (Names{"F", "B", "D", "C", "A", "E"}));
  const int32_t bad[] = {-8};
  // Field 8 (from -8) does not exist, so the add is refused and nothing is added; the count stays
  // 6.
  EXPECT_EQ(Kor$ADDqueue(q_, bad, 1), KOR_ERR_BAD_DESCRIPTION);
  EXPECT_EQ(Kor$RECORDSqueue(q_), 6);
}

TEST_F(QueueTest, SortsByFieldLabels) {
  add(2001, "B", "X");
  add(2002, "A", "X");
  add(2001, "A", "Y");
  // Takes a comma-separated list of labels, each with an optional + or - and an optional prefix,
  // in any case, with spaces allowed. names() then leaves buf_ holding the last entry, B from
  // 2001.
  ASSERT_EQ(Kor$SORTqueue(q_, "-kayyil, QUE:OGRADI"), 0);
  EXPECT_EQ(names(), (Names{"A", "A", "B"}));
  EXPECT_EQ(kayyil(), 2001);
  ASSERT_EQ(Kor$SORTqueue(q_, "+OGRSOY,-OGRADI"), 0);
  EXPECT_EQ(names(), (Names{"B", "A", "A"}));
  // An unknown label, an empty list, a lone comma, a wrong prefix, a sign with no label, and null
  // are all refused.
  for (const char* bad : std::vector<const char*>{"NOPE", "", ",", "XYZ:OGRADI", "-", nullptr})
    EXPECT_EQ(Kor$SORTqueue(q_, bad), KOR_ERR_BAD_DESCRIPTION) << (bad ? bad : "(null)");
}

TEST_F(QueueTest, FreeEmptiesButKeepsTheQueueUsable) {
  add(1, "A");
  add(2, "B");
  // FREEqueue removes every entry and clears the pointer. The queue stays bound to buf_ and can
  // take new entries.
  Kor$FREEqueue(q_);
  EXPECT_EQ(Kor$RECORDSqueue(q_), 0);
  EXPECT_EQ(Kor$POINTERqueue(q_), 0);
  EXPECT_EQ(Kor$PUTqueue(q_), KOR_ERR_QUEUE_ENTRY);
  add(3, "C");
  EXPECT_EQ(names(), (Names{"C"}));
  // A queue needs a buffer and a positive record length.
  EXPECT_EQ(Kor$NEWqueue(&desc_, nullptr, 10), nullptr);
  EXPECT_EQ(Kor$NEWqueue(&desc_, buf_, 0), nullptr);
}

TEST(QueueStringsTest, CStringAndPStringFieldsCompareAsText) {
  // CSTRING(6) then PSTRING(6)
  KorField fields[3]{};
  for (auto& f : fields) f.label = f.name = f.picture = f.options = f.comment = "";
  // Positional initialisation: a group of 12 bytes with 2 members, a CSTRING at 0 and a PSTRING at
  // 6, each 6 bytes long.
  fields[0] = {KOR_T_GROUP, 0, 12, 0, 0, {}, 2, 0, "G", "G", "", "", ""};
  fields[1] = {KOR_T_CSTRING, 0, 6, 0, 0, {}, 0, 0, "C", "C", "", "", ""};
  fields[2] = {KOR_T_PSTRING, 6, 6, 0, 0, {}, 0, 0, "P", "P", "", "", ""};
  KorClassDesc desc{"", 3, fields};
  char buf[12];
  KorQueue* q = Kor$NEWqueue(&desc, buf, 12);
  auto add = [&](const char* c, const char* p) {
    // A CSTRING compares only up to its NUL, and a PSTRING only as many bytes as its length byte
    // says. The 'Z' filler after either text must not affect the order.
    std::memset(buf, 'Z', sizeof buf);  // garbage after the text must not count
    std::memcpy(buf, c, std::strlen(c) + 1);
    buf[6] = static_cast<char>(std::strlen(p));
    std::memcpy(buf + 7, p, std::strlen(p));
    ASSERT_EQ(Kor$ADDqueue(q, nullptr, 0), 0);
  };
  add("ab", "b");
  add("a", "ab");
  add("ab", "a");
  const int32_t key[] = {2, 3};
  ASSERT_EQ(Kor$SORTqueuekey(q, key, 2), 0);
  std::vector<std::string> got;
  for (int32_t i = 1; i <= 3; ++i) {
    // queueentry points straight at the stored entry at a 1-based position, and gives null past
    // the last entry. e[6] is the PSTRING length byte, with its text starting at e + 7.
    const char* e = Kor$queueentry(q, i);
    got.push_back(std::string(e) + "/" + std::string(e + 7, static_cast<size_t>(e[6])));
  }
  // Sorted on C, then on P: "a" comes first, and the two "ab" entries are ordered by their P
  // values "a" and "b".
  EXPECT_EQ(got, (std::vector<std::string>{"a/ab", "ab/a", "ab/b"}));
  EXPECT_EQ(Kor$queueentry(q, 4), nullptr);
  Kor$DISPOSEqueue(q);
}

}  // namespace
