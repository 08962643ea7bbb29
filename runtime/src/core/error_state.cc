// The runtime's error state: the only failure channel of the drivers and of
// the file statements. Each thread keeps its own, like its value stack.
//
// The texts are the runtime's own and are shown to the institute's staff, so
// they are Turkish. They are returned as UTF-8 C strings: the window services
// convert to the screen at their boundary, like every other UI text.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core_internal.h"
#include "kor/services.h"
#include "kor/window.h"

namespace {

struct ErrorState {
  int32_t code = 0;
  std::string code_text;  // the driver's own code for KOR_ERR_DRIVER
  std::string message;    // the driver's own message for KOR_ERR_DRIVER
  std::string file;       // the failing file's name
  std::string scratch;    // keeps the last returned composite text alive
};

ErrorState& state() {
  thread_local ErrorState s;
  return s;
}

struct Message {
  int32_t code;
  const char* text;
};

// Every code a driver or statement can set. Codes not listed get the
// generic text.
constexpr Message kMessages[] = {
    {KOR_ERR_NOT_FOUND, "Dosya bulunamadı"},
    {KOR_ERR_ACCESS_DENIED, "Erişim engellendi"},
    {KOR_ERR_NO_MEMORY, "Bellek yetersiz"},
    {KOR_ERR_QUEUE_ENTRY, "Liste kaydı bulunamadı"},
    {KOR_ERR_LOCKED, "Kayıt başka bir kullanıcı tarafından kilitlenmiş"},
    {KOR_ERR_NO_RECORD, "Kayıt yok ya da dizinin sonuna gelindi"},
    {KOR_ERR_RECORD_NOT_FOUND, "Kayıt bulunamadı"},
    {KOR_ERR_INVALID_DATA, "Geçersiz veri dosyası"},
    {KOR_ERR_NOT_OPEN, "Dosya açık değil"},
    {KOR_ERR_DUPLICATE_KEY, "Bu anahtar değeri zaten kayıtlı"},
    {KOR_ERR_HELD, "Kayıt başka bir kullanıcı tarafından tutuluyor"},
    {KOR_ERR_BAD_NAME, "Dosya adı boş ya da geçersiz"},
    {KOR_ERR_INVALID_KEY_FILE, "Anahtar dosyası geçersiz"},
    {KOR_ERR_MISMATCH, "Dosya tanımı dosyayla uyuşmuyor"},
    {KOR_ERR_JOURNAL, "İşlem günlüğü başlatılamıyor"},
    {KOR_ERR_NO_CREATE, "Dosya oluşturma izni olmadan oluşturulamaz"},
    {KOR_ERR_TXN_ACTIVE, "Zaten bir işlem (LOGOUT) sürüyor"},
    {KOR_ERR_INVALID_MEMO, "Geçersiz not (memo) dosyası"},
    {KOR_ERR_NEEDS_LOCK, "Bu işlem için önce kilit alınmalı"},
    {KOR_ERR_MEMO_MISSING, "Not (memo) dosyası bulunamadı"},
    {KOR_ERR_BAD_DESCRIPTION, "Kayıt tanımı kullanılamıyor"},
    {KOR_ERR_BAD_COMPONENT, "Geçersiz indeks bileşeni"},
    {KOR_ERR_NO_SAVED_STATE, "Saklanmış durum verilmedi"},
    {KOR_ERR_NOT_SERVED, "Sürücü bu işlemi desteklemiyor"},
    {KOR_ERR_KEY_TOO_LONG, "Anahtar çok uzun"},
    {KOR_ERR_CHANGED, "Kayıt izlendikten sonra değiştirilmiş"},
    {KOR_ERR_DRIVER, "Sürücü hatası"},
    {KOR_ERR_CANCELLED, "Yeniden oluşturma iptal edildi"},
    {KOR_ERR_NO_REMOTE_DRIVER, "Uzak sürücü bulunamadı"},
    {KOR_ERR_NO_REMOTE_FILE, "Uzak dosya bulunamadı"},
};

constexpr const char* kGeneric = "Tanımlanmamış çalışma hatası";

[[noreturn]] void StopWith(int status, const std::string& text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text.c_str());
  std::fflush(stderr);
  kor::ui::backend().fatal(text, caption);
  std::exit(status);
}

}  // namespace

extern "C" {

void Kor$clearerror(void) {
  ErrorState& s = state();
  s.code = 0;
  s.code_text.clear();
  s.message.clear();
  s.file.clear();
  // A new statement starts: results of the previous one are released.
  kor::core::ReleaseStackHeap();
}

void Kor$seterror(int32_t code) {
  ErrorState& s = state();
  s.code = code;
  if (code != KOR_ERR_DRIVER) {
    s.code_text.clear();
    s.message.clear();
  }
}

void Kor$setfileerror(const char* code_text, const char* message) {
  ErrorState& s = state();
  s.code_text = code_text == nullptr ? "" : code_text;
  s.message = message == nullptr ? "" : message;
}

void Kor$SetErrorFile(KorFileBlock* fcb) {
  ErrorState& s = state();
  s.file = fcb == nullptr ? "" : kor::core::BlockText(fcb->name, fcb->name_len);
}

int32_t Kor$ErrCodeVal(void) { return state().code; }

const char* Kor$err_message(int32_t code) {
  if (code == 0) return "";
  for (const Message& m : kMessages)
    if (m.code == code) return m.text;
  return kGeneric;
}

const char* Kor$IsfGetMsg(int32_t code) { return Kor$err_message(code); }

const char* Kor$FILEERRORMSG(void) {
  ErrorState& s = state();
  if (s.code == KOR_ERR_DRIVER && !s.message.empty()) return s.message.c_str();
  return Kor$err_message(s.code);
}

const char* Kor$FILEERRORCODE(void) { return state().code_text.c_str(); }

const char* Kor$ERRORFILE(void) { return state().file.c_str(); }

void Kor$StackErrstr(void) {
  const int32_t code = state().code;
  if (code == 0) {
    Kor$PushString("", 0);
    return;
  }
  const std::string text = std::to_string(code);
  Kor$PushString(text.data(), static_cast<int32_t>(text.size()));
}

void Kor$rterr(int32_t code, const char* text) {
  std::string shown = "Hata " + std::to_string(code) + ": ";
  shown += (text != nullptr && *text != '\0') ? text : Kor$err_message(code);
  StopWith(code >= 1 && code <= 255 ? code : 255, shown, "Çalışma Hatası");
}

void Kor$STOP(const char* text) { StopWith(3, text == nullptr ? "" : text, "Program Durduruldu"); }

}  // extern "C"
