#pragma once
// Russian text of the script library: sums and numbers in words, and the
// passport transliteration of Cyrillic. The functions take and give text in
// the code page they are told, so they can be tested without a run.

#include <string>
#include <string_view>

#include "interpreter/values.h"

namespace qlib {

using qvm::CodePage;

// Currencies of SumToString, by the script's code.
enum class Valute { Rouble = 0, Dollar = 1, Euro = 2 };

// "1234.5", Rouble -> "Одна тысяча двести тридцать четыре рубля 50 копеек".
// value is a decimal string ('.' or ','), rounded to two places half up.
// Raises erException when value is not a number, ErOutOfRange when it is
// above 999 999 999 999 999.99 or valute is not one of the three.
std::string SumInWords(std::string_view value, int valute, CodePage cp);

// "21" -> "двадцать один", "1.5" -> "одна целая пять десятых": lower case,
// up to six decimals spelled as written. Raises as SumInWords does.
std::string NumberInWords(std::string_view value, CodePage cp);

// Cyrillic letters to Latin by the Russian passport rules ("Щука" ->
// "Shchuka", "ЩИ" -> "SHCHI"); every other byte is kept.
std::string Transliterate(std::string_view text, CodePage cp);

}  // namespace qlib
