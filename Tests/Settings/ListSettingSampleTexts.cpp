// SPDX-License-Identifier: BSD-2-Clause-Patent
// list-setting-sample-texts FILE: writes the sample texts of
// SettingSampleTexts.h to FILE, one a line, for the build step that runs the
// configure step's conversion on each (EmitConfiguredBytes.cmake). The
// texts are ASCII.
#include <Unit/ConfiguredSettings/SettingSampleTexts.h>

#include <cstdio>

int main(int ArgumentCount, char **Arguments) {
  if (ArgumentCount != 2) {
    std::fprintf(stderr, "usage: list-setting-sample-texts FILE\n");
    return 2;
  }
  std::FILE *Out = std::fopen(Arguments[1], "w");
  if (Out == nullptr) {
    std::perror(Arguments[1]);
    return 1;
  }
  for (const std::u16string &Text : SettingSampleTexts()) {
    for (char16_t Character : Text) {
      std::fputc(static_cast<char>(Character), Out);
    }
    std::fputc('\n', Out);
  }
  return std::fclose(Out) == 0 ? 0 : 1;
}
