// Oracle errors inside the library: a thrown OraError carries the Oracle
// error number and the full message; the entry points catch it and turn it
// into the status and the data area's return code. Nothing is thrown across
// the C boundary.
#ifndef KOR_OCI_SRC_ERRORS_H
#define KOR_OCI_SRC_ERRORS_H

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kor::ora {

class OraError : public std::exception {
 public:
  OraError(int code, std::string text, int offset = -1)
      : code_(code), text_(std::move(text)), offset_(offset) {}
  int code() const { return code_; }
  // "ORA-00942: table or view does not exist"
  const std::string& text() const { return text_; }
  // Byte offset into the statement where parsing failed, or -1.
  int offset() const { return offset_; }
  void SetOffset(int offset) { offset_ = offset; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  int code_;
  std::string text_;
  int offset_;
};

// The message of error code with its "%s" places filled from args in order
// (missing args leave the place empty).
std::string Message(int code, std::initializer_list<std::string_view> args = {});
[[noreturn]] void Throw(int code, std::initializer_list<std::string_view> args = {});
[[noreturn]] void ThrowAt(int code, int offset, std::initializer_list<std::string_view> args = {});

// Status a call answers for an Oracle error number: -9 for ORA-00001, -4 for
// ORA-01403, minus the number otherwise.
int StatusOf(int code);
// The Oracle error number behind a status (the inverse of StatusOf; a
// positive status is taken as a number already, 4 as ORA-01403).
int CodeOfStatus(int status);

// Oracle error numbers used across the library.
enum Code : int {
  kUniqueViolated = 1,
  kNestingTooDeep = 36,  // nesting deeper than kMaxNesting (nesting.h)
  kResourceBusy = 54,
  kInvalidSql = 900,
  kInvalidCreate = 901,
  kInvalidDatatype = 902,
  kInvalidTableName = 903,
  kInvalidIdentifier = 904,
  kMissingKeyword = 905,
  kMissingLeftParen = 906,
  kMissingRightParen = 907,
  kMissingNull = 908,
  kInvalidArgCount = 909,
  kTooManyArguments = 939,
  kLengthTooLong = 910,
  kInvalidCharacter = 911,
  kTooManyValues = 913,
  kMissingComma = 917,
  kAmbiguousColumn = 918,
  kInvalidRelational = 920,
  kUnexpectedEnd = 921,
  kFromNotFound = 923,
  kMissingBy = 924,
  kMissingInto = 925,
  kMissingValues = 926,
  kMissingEquals = 927,
  kMissingSelect = 928,
  kInconsistentTypes = 932,
  kNotProperlyEnded = 933,
  kGroupFunctionNotAllowed = 934,
  kMissingExpression = 936,
  kNotSingleGroup = 937,
  kTableMissing = 942,
  kNotEnoughValues = 947,
  kInvalidDropOption = 950,
  kNameUsed = 955,
  kDuplicateColumn = 957,
  kIdentifierTooLong = 972,
  kNotGroupBy = 979,
  kColumnNotAllowed = 984,
  kLongIllegal = 997,
  kInvalidCursor = 1001,
  kFetchOutOfSequence = 1002,
  kNoStatementParsed = 1003,
  kVariableNotInList = 1007,
  kNotAllBound = 1008,
  kNotLoggedOn = 1012,
  kInvalidLogon = 1017,
  kIllegalVariable = 1036,
  kCannotInsertNull = 1400,
  kValueTooLarge = 1401,
  kNoDataFound = 1403,
  kNullFetched = 1405,
  kTruncated = 1406,
  kCannotUpdateNull = 1407,
  kNoSuchIndex = 1418,
  kSingleRowSubquery = 1427,
  kPrecisionExceeded = 1438,
  kIntegerOverflow = 1455,
  kDivisorZero = 1476,
  kOuterJoinCycle = 1416,
  kOuterJoinTwoTables = 1468,
  kOuterJoinInOr = 1719,
  kInvalidNumber = 1722,
  kQuotedNotTerminated = 1756,
  kZeroLengthIdentifier = 1741,
  kDateFormatNotRecognized = 1821,
  kDateFormatEnds = 1830,
  kDateNotLongEnough = 1840,
  kYearRange = 1841,
  kNotValidMonth = 1843,
  kDayOfMonth = 1847,
  kHourRange12 = 1849,
  kHourRange24 = 1850,
  kMinuteRange = 1851,
  kSecondRange = 1852,
  kNonNumeric = 1858,
  kLiteralMismatch = 1861,
  kUserMissing = 1918,
  kUserExists = 1920,
  kUnimplemented = 3001,
  kWouldBlock = 3123,
  kLockTimeout = 4021,
  kPlsql = 6550,
  kUnknownAlias = 12154,
  kInternal = 600,
  kInvalidOption = 922,
  kInvalidAlter = 940,
  kNotAvailable = 1034,
  kIoError = 1115,
  kExactFetchTooMany = 1422,
  kArgumentOutOfRange = 1428,
  kDuplicateKeysFound = 1452,
  kUnreasonableConversion = 1460,
  kInvalidHex = 1465,
  kInvalidNumberFormat = 1481,
  kBlockCorrupted = 1578,
  kCannotExtend = 1653,
  kZeroLengthColumn = 1723,
  kPrecisionRange = 1727,
  kScaleRange = 1728,
  kMissingDoubleQuote = 1740,
  kOneLongColumn = 1754,
  kOrderByPosition = 1785,
  kDateNotValidForMonth = 1839,
  kNotValidDayOfWeek = 1846,
  kDayOfYear = 1848,
  kSecondsInDay = 1853,
  kAmPmRequired = 1855,
  kCascadeRequired = 1922,
  kDropConnectedUser = 1940,
  kOutOfMemory = 4030,
  kInvalidNlsString = 12702,
  kInvalidNlsValue = 12705,
  kTrimSet = 30001,
};

}  // namespace kor::ora

#endif
