// The options store's reading of INI text, as every settings file is loaded. Any bytes load; the
// store then writes a text that loads into the same store (settings survive being saved), and the
// typed getters answer a value or their own errors.
#include "common/OptionsTools.h"
#include "common/Streams.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Every typed reading of every "name=value" line of the text, in the section it stands in.
void ReadEveryValue(ICommonOptions& options, const QString& text) {
  QString section;
  for (const QString& line : text.split(QStringLiteral("\r\n"))) {
    if (line.startsWith(u'[') && line.endsWith(u']')) {
      section = line.mid(1, line.size() - 2);
      continue;
    }
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0 || section.isEmpty()) continue;
    const QString path = ICommonOptions::BuildPath({section, line.left(eq)});
    if (!path.contains(u'/')) continue;
    (void)options.GetAsBooleanDef(path, false);
    (void)options.GetAsIntegerDef(path, 0);
    try {
      (void)options.GetAsBoolean(path);
    } catch (const EConvertError&) {
    } catch (const EIniNotExists&) {
    }
    try {
      (void)options.GetAsInteger(path);
    } catch (const EConvertError&) {
    } catch (const EIniNotExists&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream file;
  file.Write(data, int64_t(size));
  file.Seek(0, TSeekOrigin::soBeginning);
  TINIOptions options;
  options.LoadFromStream(file);

  TMemoryStream saved;
  options.SaveToStream(saved);
  saved.Seek(0, TSeekOrigin::soBeginning);
  TINIOptions again;
  again.LoadFromStream(saved);
  const QString text = options.GetText();
  FUZZ_CHECK(again.GetText() == text, text + QStringLiteral("\n-- became --\n") + again.GetText());

  ReadEveryValue(again, text);
  return 0;
}
