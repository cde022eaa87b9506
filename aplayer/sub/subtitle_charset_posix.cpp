// GBK / Big5 to UTF-8 through iconv (the native build: unit tests and fuzzing).
#include <iconv.h>

#include "aplayer/sub/subtitle_file.h"

namespace aplayer {

bool CodePageToUtf8(const std::string& bytes, int codePage, std::string* utf8) {
  iconv_t cd = iconv_open("UTF-8", codePage == 950 ? "CP950" : "CP936");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  utf8->assign(bytes.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* out = &(*utf8)[0];
  size_t outLeft = utf8->size();
  size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1) || inLeft) return false;
  utf8->resize(utf8->size() - outLeft);
  return true;
}

}  // namespace aplayer
