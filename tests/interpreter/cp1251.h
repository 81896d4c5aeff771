#pragma once
// Windows-1251 bytes of UTF-8 text, by iconv, for tests of runs in that code
// page. Text with a character 1251 lacks is cut short there.
#include <iconv.h>

#include <string>

namespace qntest {

inline std::string ToCp1251(const std::string& utf8) {
  iconv_t cd = iconv_open("CP1251", "UTF-8");
  std::string out(utf8.size(), '\0');
  char* in = const_cast<char*>(utf8.data());
  char* o = out.data();
  size_t inLeft = utf8.size(), outLeft = out.size();
  iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace qntest
