/*
 * Pins down how TINIOptions parses, edits, writes and shares an INI store that is addressed by
 * "Section/Name" paths. Text goes in through a stream, SetText or a file, is changed by the
 * setters and deleters, and comes out as text or bytes, which the tests compare exactly, order and
 * line ends included. Many tests feed that output to a second store, since whatever a store writes
 * has to load again as the same content. The thread test shares one store between threads that
 * nest write brackets, and the last test kills a saving child process to see that the file on disk
 * stays whole.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "common/LastError.h"
#include "common/OptionsTools.h"
#include "common/TextCodec.h"

namespace {

// Goes through SaveToStream, which also clears the store's modified flag, so a test that looks at
// IsModified must not call this in between.
QByteArray SavedBytes(TINIOptions& options) {
  TMemoryStream stream;
  options.SaveToStream(stream);
  return stream.Data();
}

// Writing leaves the stream's position behind the last byte, so it is set back to the start before
// the store reads from it.
void LoadBytes(TINIOptions& options, const QByteArray& bytes) {
  TMemoryStream stream;
  stream.WriteBuffer(bytes.constData(), bytes.size());
  stream.SetPosition(0);
  options.LoadFromStream(stream);
}

// ---------------------------------------------------------------------------------------------
// The INI dialect: what a text loads as and the exact bytes written back.

struct TProbe {
  // UTF-8 text of the form section, slash, name. The last slash divides the two, so "A/B/C/v" asks
  // for "v" in the section "A/B/C".
  const char* Path;
  std::optional<QString> Value;  // nullopt: not there
};

// One text to load, the exact bytes a save must then give, and the lookups that must succeed or
// fail after the load. A case with no probes is judged by its bytes alone.
struct TDialectCase {
  const char* Name;
  QByteArray Input;
  // This has to be a fixed point: loaded on its own, it must be written back unchanged.
  QByteArray Written;
  std::vector<TProbe> Probes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TDialectCase. Without it a failing case would be printed as a dump of its raw bytes.
void PrintTo(const TDialectCase& c, std::ostream* os) { *os << c.Name; }

class IniDialect : public ::testing::TestWithParam<TDialectCase> {};

// Checks one case in both directions: Input must be saved as Written, and Written must be saved as
// itself. The second half catches output that would drift a little with every load and save.
TEST_P(IniDialect, LoadsAndWritesBack) {
  const TDialectCase& c = GetParam();
  TINIOptions options;
  LoadBytes(options, c.Input);
  EXPECT_EQ(SavedBytes(options), c.Written);
  for (const TProbe& probe : c.Probes) {
    QString value;
    const bool found = options.TryGetAsString(QString::fromUtf8(probe.Path), value);
    // Presence is compared by itself, because a line without "=" is found with empty text while a
    // dropped value is not found at all.
    EXPECT_EQ(found, probe.Value.has_value()) << probe.Path;
    // The values are compared only if both exist; reading an empty optional would be undefined,
    // and the mismatch has already been reported above.
    if (found && probe.Value) {
      EXPECT_EQ(value, *probe.Value) << probe.Path;
    }
  }
  // What was written reads back to the same bytes.
  TINIOptions again;
  LoadBytes(again, c.Written);
  EXPECT_EQ(SavedBytes(again), c.Written);
}

// The last letter is the single byte E9 in Windows-1252 and the two bytes C3 A9 in UTF-8. The same
// string can thus be expected whichever encoding the input used.
const QString kCafe = QStringLiteral("caf\u00E9");

// Every written section ends with an empty line, and all line ends become CR LF. In the second
// case "a = 1 " loses its blanks and becomes "a=1", "b=" has no value and is dropped, and "c" has
// no "=" and stays as a plain line. Missing ancestors go behind the section that needs them:
// "A/B/C" is followed by "A/B", then "A". The names of the cases become test names, so they have
// to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniDialect,
    ::testing::Values(
        TDialectCase{"Empty", "", "", {}},
        TDialectCase{"TrimsValuesDropsEmptyKeepsPlainLines",
                     "[S]\r\na = 1 \r\nb=\r\nc\r\n",
                     "[S]\r\na=1\r\nc\r\n\r\n",
                     {{"S/a", QStringLiteral("1")}, {"S/b", std::nullopt}, {"S/c", QString()}}},
        TDialectCase{"StarSectionSwitchesOffUpToNextSection",
                     "[S]\nx=1\n*[S2]\ny=2\n[T]\nz=3\n",
                     "[S]\r\nx=1\r\n\r\n[T]\r\nz=3\r\n\r\n",
                     {{"S/y", std::nullopt}, {"S2/y", std::nullopt}, {"T/z", QStringLiteral("3")}}},
        TDialectCase{"StarWithoutClosingBracketIsAPlainLine", "[S]\n*[x\n", "[S]\r\n*[x\r\n\r\n", {}},
        TDialectCase{"RepeatedSectionContinuesInPlace",
                     "[S]\nk=1\n[T]\nt=1\n[s]\nk=2\nm=3\n",
                     "[S]\r\nk=2\r\nm=3\r\n\r\n[T]\r\nt=1\r\n\r\n",
                     {{"s/K", QStringLiteral("2")}}},
        TDialectCase{"LinesBeforeFirstSectionAreDropped", "x=1\nplain\n[S]\ny=2", "[S]\r\ny=2\r\n\r\n",
                     {{"S/x", std::nullopt}}},
        TDialectCase{"NestedSectionCreatesAncestorsNearestFirst",
                     "[A/B/C]\nv=1\n",
                     "[A/B/C]\r\nv=1\r\n\r\n[A/B]\r\n\r\n[A]\r\n\r\n",
                     {{"A/B/C/v", QStringLiteral("1")}}},
        TDialectCase{"ExistingAncestorsAreKeptWhereTheyAre",
                     "[A]\na=1\n[a/B]\nb=1\n",
                     "[A]\r\na=1\r\n\r\n[a/B]\r\nb=1\r\n\r\n",
                     {}},
        TDialectCase{"SlashAtEitherEndCreatesNoAncestor", "[/x/y/]\n", "[/x/y/]\r\n\r\n[/x]\r\n\r\n", {}},
        TDialectCase{"LaterNameReplacesEmptyValueDeletes",
                     "[S]\na=1\nb=2\nA=3\nb=\nb=4\n",
                     "[S]\r\nA=3\r\nb=4\r\n\r\n",
                     {{"S/a", QStringLiteral("3")}}},
        TDialectCase{"OnlyBlankEdgedTextIsTrimmed",
                     "[S]\n\tx=1\n  y = 2 \t \n z\t=\t3\n",
                     "[S]\r\n\tx=1\r\ny=2\r\nz\t=\t3\r\n\r\n",
                     {{"S/y", QStringLiteral("2")}, {"S/z\t", QStringLiteral("\t3")}}},
        TDialectCase{"SectionNameIsTakenUntrimmed", "[ S ]\nx=1\n[a]b]\n", "[ S ]\r\nx=1\r\n\r\n[a]b]\r\n\r\n",
                     {{" S /x", QStringLiteral("1")}, {"S/x", std::nullopt}}},
        TDialectCase{"ValueKeepsLaterEqualsSigns", "[S]\nk=a=b\n", "[S]\r\nk=a=b\r\n\r\n",
                     {{"S/k", QStringLiteral("a=b")}}},
        TDialectCase{"AnyLineEnd", "[S]\rx=1\r\n\ny=2\n\n", "[S]\r\nx=1\r\ny=2\r\n\r\n",
                     {{"S/y", QStringLiteral("2")}}},
        TDialectCase{"ByteOrderMarkKeepsFirstSection", "\xEF\xBB\xBF[S]\r\nx=1\r\n", "[S]\r\nx=1\r\n\r\n",
                     {{"S/x", QStringLiteral("1")}}},
        TDialectCase{"Windows1252IsReadAndUtf8Written", "[S]\r\nn=caf\xE9\r\n", "[S]\r\nn=caf\xC3\xA9\r\n\r\n",
                     {{"S/n", kCafe}}},
        // A section whose name holds "=" is also found by its part before "=".
        TDialectCase{"SectionFoundByPartBeforeEquals", "[a=b]\nx=1\n[a]\ny=2\n", "[a=b]\r\nx=1\r\ny=2\r\n\r\n",
                     {{"a/y", QStringLiteral("2")}}}),
    [](const ::testing::TestParamInfo<TDialectCase>& info) { return std::string(info.param.Name); });

TEST(IniOptions, LoadsLargeSectionsAndManyRepeatsInOnePass) {
  // Searching sections and names line by line would take minutes here.
  QByteArray text;
  for (int i = 0; i < 100000; ++i) {
    const QByteArray n = QByteArray::number(i);
    // Each round goes back to "Big", which ends up with 100000 names, and then to one of 50000
    // numbered sections, each of which is met twice.
    text += "[Big]\nk" + n + "=" + n + "\n[S" + QByteArray::number(i % 50000) + "]\nk=" + n + "\n";
  }
  TINIOptions options;
  LoadBytes(options, text);
  EXPECT_EQ(options.GetAsString(QStringLiteral("Big/k99999")), QStringLiteral("99999"));
  // "S0" is filled at i = 0 and again at i = 50000, and the later value replaces the earlier one.
  // In the same way "S49999" gets 49999 first and 99999 last.
  EXPECT_EQ(options.GetAsString(QStringLiteral("S0/k")), QStringLiteral("50000"));
  EXPECT_EQ(options.GetAsString(QStringLiteral("S49999/k")), QStringLiteral("99999"));
}

// ---------------------------------------------------------------------------------------------
// Paths, getters and setters

TEST(IniOptions, BuildsPaths) {
  // "B/" already ends in the delimiter, so none is added; "A/B//C" would be another path.
  EXPECT_EQ(ICommonOptions::BuildPath({QStringLiteral("A"), QStringLiteral("B/"), QStringLiteral("C")}),
            QStringLiteral("A/B/C"));
  // An empty part adds no delimiter. A leading slash would be kept as part of the section name and
  // so lead to a different section.
  EXPECT_EQ(ICommonOptions::BuildPath({QString(), QStringLiteral("A"), QStringLiteral("v")}), QStringLiteral("A/v"));
  EXPECT_EQ(ICommonOptions::IncludeTrailingDelimiter(QString()), QString());
  EXPECT_EQ(ICommonOptions::IncludeTrailingDelimiter(QStringLiteral("A/")), QStringLiteral("A/"));
  EXPECT_EQ(ICommonOptions::Delimiter(), QStringLiteral("/"));
}

// A getter or setter cannot tell section from name without a slash, so it treats such a path as a
// mistake by the caller, not as a missing value. DeleteItem differs: it takes a bare name as a
// top-level section.
TEST(IniOptions, PathWithoutDelimiterIsAnAssertion) {
  TINIOptions options;
  EXPECT_TRUE(RaisedMessage<EAssertionFailed>([&] { options.GetAsString(QStringLiteral("NoSlash")); })
                  .startsWith(QStringLiteral("There are only form SectionName/ValueName supported in .ini options. "
                                             "\"NoSlash\" is wrong")));
  EXPECT_THROW(options.SetValue(QStringLiteral("NoSlash"), 1), EAssertionFailed);
}

// Getters without a default raise for a missing value, and the message tells whether the section
// or just the value was absent. The "Def" forms return the default in both situations.
TEST(IniOptions, MissingValuesRaiseOrGiveTheDefault) {
  TINIOptions options;
  options.SetValue(QStringLiteral("S/a"), QStringLiteral("x"));
  EXPECT_EQ(RaisedMessage<EIniNotExists>([&] { options.GetAsString(QStringLiteral("T/a")); }),
            QStringLiteral("Failed to locate section for path \"T/a\""));
  EXPECT_EQ(RaisedMessage<EIniNotExists>([&] { options.GetValue(QStringLiteral("S/b")); }),
            QStringLiteral("Failed to locate value for path \"S/b\""));
  EXPECT_EQ(options.GetAsStringDef(QStringLiteral("T/a"), QStringLiteral("def")), QStringLiteral("def"));
  // Section and name are both matched without regard to case: "s/A" finds the "a" set in "S".
  EXPECT_EQ(options.GetAsWideStringDef(QStringLiteral("s/A"), QStringLiteral("def")), QStringLiteral("x"));
  // The default comes back as the integer it was passed as, while a stored value comes back as
  // text, whatever type the default has.
  EXPECT_EQ(options.GetValueDef(QStringLiteral("S/b"), 5), QVariant(5));
  EXPECT_EQ(options.GetValueDef(QStringLiteral("S/a"), 5), QVariant(QStringLiteral("x")));
  EXPECT_TRUE(options.ValueExists(QStringLiteral("S/a")));
  EXPECT_FALSE(options.ValueExists(QStringLiteral("S/b")));
  EXPECT_TRUE(options.SectionExists(QStringLiteral("s")));
  EXPECT_THROW(options.GetAsBoolean(QStringLiteral("S/b")), EIniNotExists);
  EXPECT_THROW(options.GetAsInteger(QStringLiteral("T/a")), EIniNotExists);
}

// Values are kept as text, so the type matters twice: a setter chooses a fixed spelling, and a
// getter has to parse that spelling again.
TEST(IniOptions, TypedValuesAreWrittenAndReadInFixedForms) {
  TINIOptions options;
  options.SetValue(QStringLiteral("S/t"), true);
  options.SetValue(QStringLiteral("S/f"), false);
  options.SetValue(QStringLiteral("S/i"), -42);
  // Two to the power of 40 does not fit 32 bits, so a narrowing step in the setter or getter would
  // show up here.
  options.SetValue(QStringLiteral("S/big"), qlonglong(1) << 40);
  // The largest unsigned 64-bit number; handled as a signed one it would be written as -1.
  options.SetValue(QStringLiteral("S/u"), qulonglong(18446744073709551615ull));
  options.SetWideString(QStringLiteral("S/w"), QStringLiteral("\u65E5\u672C"));
  EXPECT_EQ(options.GetText(), QStringLiteral("[S]\r\nt=True\r\nf=False\r\ni=-42\r\nbig=1099511627776\r\n"
                                              "u=18446744073709551615\r\nw=\u65E5\u672C\r\n\r\n"));
  EXPECT_EQ(options.GetAsIntegerDef(QStringLiteral("S/big"), 0), int64_t(1) << 40);
  EXPECT_EQ(options.GetAsInteger(QStringLiteral("S/i")), -42);
  EXPECT_EQ(options.GetAsIntegerDef(QStringLiteral("S/none"), 7), 7);
  // Types without a fixed written form are refused, an empty QVariant included. It does not count
  // as empty text, which would delete the value.
  EXPECT_THROW(options.SetValue(QStringLiteral("S/d"), 1.5), EConvertError);
  EXPECT_THROW(options.SetValue(QStringLiteral("S/n"), QVariant()), EConvertError);

  // Spellings a getter must take as true or false, in whatever case; nullopt marks text that is no
  // boolean.
  const struct {
    const char* Text;
    std::optional<bool> Value;
  } booleans[] = {{"True", true}, {"false", false}, {"T", true}, {"f", false}, {"1", true},
                  {"0", false},   {"TRUE", true},   {"yes", std::nullopt},     {"2", std::nullopt}};
  for (const auto& b : booleans) {
    options.SetValue(QStringLiteral("B/v"), QString::fromLatin1(b.Text));
    if (b.Value) {
      // The default passed is the opposite of the expected result, so a getter that fell back on
      // its default would fail.
      EXPECT_EQ(options.GetAsBooleanDef(QStringLiteral("B/v"), !*b.Value), *b.Value) << b.Text;
      EXPECT_EQ(options.GetAsBoolean(QStringLiteral("B/v")), *b.Value) << b.Text;
    } else {
      EXPECT_THROW(options.GetAsBoolean(QStringLiteral("B/v")), EConvertError) << b.Text;
      // Both defaults are tried, to show that the default itself comes back for unreadable text
      // and not a fixed answer.
      EXPECT_TRUE(options.GetAsBooleanDef(QStringLiteral("B/v"), true)) << b.Text;
      EXPECT_FALSE(options.GetAsBooleanDef(QStringLiteral("B/v"), false)) << b.Text;
    }
  }
  EXPECT_TRUE(options.GetAsBooleanDef(QStringLiteral("B/none"), true));
  options.SetValue(QStringLiteral("S/i"), QStringLiteral("12x"));
  EXPECT_THROW(options.GetAsInteger(QStringLiteral("S/i")), EConvertError);
  // The default covers text that is no number as well as a value that is missing.
  EXPECT_EQ(options.GetAsIntegerDef(QStringLiteral("S/i"), 3), 3);
}

// A new section is put in front of its ancestors, and these are added from the nearest outwards,
// the same order that loading gives. The order is visible in the file, so the tests fix it.
TEST(IniOptions, SettingCreatesSectionThenAncestorsNearestFirst) {
  TINIOptions options;
  options.SetValue(QStringLiteral("A/B/V"), 1);
  EXPECT_EQ(options.GetText(), QStringLiteral("[A/B]\r\nV=1\r\n\r\n[A]\r\n\r\n"));
  options.Clear();
  options.SetValue(QStringLiteral("A/B/C/V"), 1);
  EXPECT_EQ(options.GetText(), QStringLiteral("[A/B/C]\r\nV=1\r\n\r\n[A/B]\r\n\r\n[A]\r\n\r\n"));
  options.Clear();
  // The only slash in the section "/x" is its first character, and the part before it is empty, so
  // there is no ancestor to create.
  options.SetValue(QStringLiteral("/x/V"), 1);
  EXPECT_EQ(options.GetText(), QStringLiteral("[/x]\r\nV=1\r\n\r\n"));
}

TEST(IniOptions, SectionsNestedTooDeepAreRefusedAndSkipped) {
  // Each level is an ancestor section repeating the name before it: without a bound, a line of a
  // few hundred kilobytes would take gigabytes.
  const QString deepest = QStringLiteral("a/").repeated(64) + QStringLiteral("b");
  // With 64 slashes "b" has 64 ancestors and is still accepted; this name has 65 and is one level
  // too deep.
  const QString tooDeep = QStringLiteral("a/").repeated(65) + QStringLiteral("b");
  TINIOptions options;
  options.SetValue(deepest + QStringLiteral("/V"), 1);
  EXPECT_THROW(options.SetValue(tooDeep + QStringLiteral("/V"), 1), ECheckError);
  // The refusal comes before anything is created, so no half-built chain of sections stays behind.
  EXPECT_FALSE(options.SectionExists(tooDeep));

  TINIOptions read;
  // Loading skips a section that is too deep instead of failing, and its lines go with it: neither
  // V=1 nor W=2 may end up in a neighbouring section. The second name has 100000 levels, and
  // reading goes on normally at "[S]".
  LoadBytes(read, ("[" + tooDeep + "]\nV=1\n[" + QStringLiteral("x/").repeated(100000) + "]\nW=2\n[S]\nk=v\n").toUtf8());
  EXPECT_EQ(read.GetText(), QStringLiteral("[S]\r\nk=v\r\n\r\n"));
  // The deepest section that a setter accepts must also survive a load, so both have to use the
  // same bound.
  read.SetText(options.GetText());
  EXPECT_EQ(read.GetAsString(deepest + QStringLiteral("/V")), QStringLiteral("1"));
}

// A list holds the section's own lines first, then one line with an empty value for each direct
// sub-section that has no line of that name yet.
TEST(IniOptions, SectionListsShowDirectSubSectionsOnce) {
  TINIOptions options;
  options.SetValue(QStringLiteral("A/B/V"), 1);
  std::unique_ptr<TUTF8StringList> list = options.GetAsStrings(QStringLiteral("A"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Text(), QStringLiteral("B=\r\n"));

  // "Hosts/A/deep" contributes "A", and "hosts/C" contributes "C" in spite of its case. "HostsX"
  // merely starts with the same letters and is left out, because a sub-section needs the delimiter
  // after "Hosts".
  options.SetText(QStringLiteral("[Hosts]\r\nx=1\r\nb=named\r\n[Hosts/A/deep]\r\n[hosts/C]\r\n[HostsX]\r\n"
                                 "[Hosts/B]\r\n"));
  list = options.GetAsStrings(QStringLiteral("HOSTS"));
  ASSERT_TRUE(list);
  // "A" once although "Hosts/A" and "Hosts/A/deep" both exist; "B" is already a line.
  EXPECT_EQ(list->Text(), QStringLiteral("x=1\r\nb=named\r\nA=\r\nC=\r\n"));
  std::unique_ptr<TUTF8RTHashedStringList> hashed = options.GetAsUTF8Strings(QStringLiteral("Hosts"));
  ASSERT_TRUE(hashed);
  EXPECT_TRUE(hashed->Equals(*list));
  // The lines are x, b, A, C, so "C" has index 3; the lookup ignores case here too.
  EXPECT_EQ(hashed->IndexOfName(QStringLiteral("c")), 3);
  // A missing section gives a null pointer, not an empty list, so callers have to test the result
  // before using it.
  EXPECT_FALSE(options.GetAsStrings(QStringLiteral("Missing")));
  EXPECT_FALSE(options.GetAsUTF8Strings(QStringLiteral("Missing")));
}

TEST(IniOptions, SettingReplacesInPlaceAndEmptyTextDeletes) {
  TINIOptions options;
  options.SetText(QStringLiteral("[S]\r\na=1\r\nb=2\r\n"));
  // The line keeps its place but takes over the new spelling of its name, "A"; a name that is not
  // there yet is added at the end of the section.
  options.SetValue(QStringLiteral("S/A"), QStringLiteral("3"));
  options.SetValue(QStringLiteral("S/c"), QStringLiteral("4"));
  EXPECT_EQ(options.GetText(), QStringLiteral("[S]\r\nA=3\r\nb=2\r\nc=4\r\n\r\n"));
  // Empty text cannot be stored, since "b=" would be dropped on loading, so setting it removes the
  // line at once.
  options.SetValue(QStringLiteral("S/b"), QString());
  EXPECT_FALSE(options.ValueExists(QStringLiteral("S/b")));
  EXPECT_EQ(options.GetText(), QStringLiteral("[S]\r\nA=3\r\nc=4\r\n\r\n"));
}

// A setter refuses names and values that would load as something else, so that text from outside
// cannot add lines or sections to the file.
TEST(IniOptions, RefusesWhatCannotBeReadBack) {
  TINIOptions options;
  // The value "x]" matters for the bracket names: "[a" would be written as "[a=x]", which loads as
  // a section header, and "*[a" as "*[a=x]", which switches a section off. "a=b" would be split at
  // its first "=", and blanks at the edges of a name would be trimmed away.
  for (const QString& path : {QStringLiteral("S/a\nb"), QStringLiteral("S\r/a"), QStringLiteral("S/a=b"),
                              QStringLiteral("S/[a"), QStringLiteral("S/*[a"), QStringLiteral("S/ a"),
                              QStringLiteral("S/a ")})
    EXPECT_THROW(options.SetValue(path, QStringLiteral("x]")), ECheckError) << path.toStdString();
  // A folder path ending in a blank would read back as another folder.
  for (const QString& value : {QStringLiteral("a\nb"), QStringLiteral("a\r[Injected]\rk=1"),
                               QStringLiteral("/home/u/Data "), QStringLiteral(" /home/u/Data"), QStringLiteral(" ")})
    EXPECT_THROW(options.SetValue(QStringLiteral("S/a"), value), ECheckError) << value.toStdString();
  // Refused calls leave no trace: the section "S" is not created, and the store does not count as
  // modified.
  EXPECT_EQ(options.GetText(), QString());
  EXPECT_FALSE(options.IsModified());
  // Blanks inside, and other characters at the edges, read back as they were.
  for (const QString& value : {QStringLiteral("My Data"), QStringLiteral("\tx"), QStringLiteral("x\t")}) {
    // Loading trims blanks but not tabs, so a tab at the edge of a value is accepted where a blank
    // is not.
    options.SetValue(QStringLiteral("S/a b"), value);
    TINIOptions read;
    read.SetText(options.GetText());
    EXPECT_EQ(read.GetAsString(QStringLiteral("S/a b")), value) << value.toStdString();
  }
}

TEST(IniOptions, DeletesValuesSectionsAndSubSections) {
  TINIOptions options;
  options.SetText(QStringLiteral("[A]\r\nx=1\r\n[A/B]\r\n[AB]\r\n[a/c]\r\ny=2\r\n[Top]\r\nz=3\r\n"));
  // Takes "A", "A/B" and "a/c", matching without regard to case. "AB" stays, because only names
  // that continue with the delimiter count as sub-sections.
  options.DeleteSection(QStringLiteral("a"));
  EXPECT_EQ(options.GetText(), QStringLiteral("[AB]\r\n\r\n[Top]\r\nz=3\r\n\r\n"));
  EXPECT_TRUE(options.IsModified());

  options.SetText(QStringLiteral("[A]\r\nx=1\r\n[A/B]\r\nv=1\r\n[Top]\r\nz=3\r\n"));
  // Its bytes are not looked at: saving into it is a way to clear the modified flag, so that the
  // next check sees the effect of the deletion alone.
  TMemoryStream sink;
  options.SaveToStream(sink);
  options.DeleteItem(QStringLiteral("A/x"));
  EXPECT_TRUE(options.IsModified());
  options.DeleteItem(QStringLiteral("a/b"));  // no value "b" in A: the section "A/B" goes
  options.DeleteItem(QStringLiteral("Top"));  // a top-level section by its name
  // "A" has lost its value and its sub-section but stays as an empty section; deleting the last
  // item does not remove the section around it.
  EXPECT_EQ(options.GetText(), QStringLiteral("[A]\r\n\r\n"));
  options.SaveToStream(sink);
  // Deleting what is not there is no change, so the flag cleared by the save above stays clear.
  options.DeleteItem(QStringLiteral("Missing/x"));
  options.DeleteSection(QStringLiteral("Missing"));
  EXPECT_FALSE(options.IsModified());
}

TEST(IniOptions, ModifiedIsSetByChangesAndClearedOnlyBySaving) {
  TempFolder dir;
  TINIOptions options;
  options.SetFileName(dir.FilePath(QStringLiteral("m.ini")));
  EXPECT_FALSE(options.IsModified());
  options.SetValue(QStringLiteral("S/a"), 1);
  EXPECT_TRUE(options.IsModified());
  // The file has not been saved yet, so this load empties the store. The flag still stays set:
  // loading neither sets nor clears it.
  options.Load();
  EXPECT_TRUE(options.IsModified());
  options.Save();
  EXPECT_FALSE(options.IsModified());
  // The load has already removed "S/a". Unlike DeleteItem on a missing value, a setter marks the
  // store as modified even if the text stays the same.
  options.SetValue(QStringLiteral("S/a"), QString());  // nothing there: still a change
  EXPECT_TRUE(options.IsModified());
}

// ---------------------------------------------------------------------------------------------
// Threads

// In every text a thread sees, the values "a" and "b" of each section "Pair<k>" are equal or both
// missing: they only change together inside write brackets, or with their whole section.
void ExpectPairsWhole(const QString& text) {
  // Works on a private copy made from one text. Reading "a" and "b" from the shared store in two
  // calls could see a change by another thread between them.
  TINIOptions snapshot;
  snapshot.SetText(text);
  for (int k = 0; k < 8; ++k) {
    const QString section = QStringLiteral("Pair%1/").arg(k);
    // The threads write numbers from 1 to 1000, so "none" can match only if the other value is
    // missing too.
    EXPECT_EQ(snapshot.GetAsStringDef(section + "a", QStringLiteral("none")),
              snapshot.GetAsStringDef(section + "b", QStringLiteral("none")));
  }
}

// Eight threads mix nested write brackets, deletions, reads and whole reloads on one store. The
// test looks for a pair that is seen half changed and for threads that wait for each other without
// end.
TEST(IniOptions, SharedBetweenThreadsWithNestedBracketsWithoutDeadlock) {
  TINIOptions options;
  constexpr int kThreads = 8;
  std::mutex mutex;
  std::condition_variable finished;
  int running = kThreads;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // The thread number is the seed, so each thread draws the same operations in every run; just
      // their interleaving differs.
      std::mt19937 random(t);
      for (int i = 0; i < 2000; ++i) {
        const int k = int(random() % 8);
        // Adding 1 keeps the number between 1 and 1000. It cannot be empty text either, which
        // would delete the value and break the pair.
        const QString value = QString::number(random() % 1000 + 1);
        switch (random() % 8) {
          case 0:
          case 1: {
            options.BeginWrite();
            options.SetValue(QStringLiteral("Pair%1/a").arg(k), value);
            // The same thread opens a second bracket inside the first, so the lock must let its
            // owner enter again.
            options.BeginWrite();
            options.SetValue(QStringLiteral("Pair%1/b").arg(k), value);
            // Reading while holding the write bracket must not block, and it must give the value
            // just set, as no other thread can write before the outer bracket ends.
            EXPECT_EQ(options.GetAsString(QStringLiteral("Pair%1/a").arg(k)), value);
            options.DeleteItem(QStringLiteral("Free%1/x").arg(k));
            // One EndWrite for each BeginWrite: the inner one must not yet let other threads in.
            options.EndWrite();
            options.EndWrite();
            break;
          }
          // Needs no bracket: one call takes both values of the pair away together.
          case 2: options.DeleteSection(QStringLiteral("Pair%1").arg(k)); break;
          case 3: options.SetValue(QStringLiteral("Free%1/Sub/x").arg(k), value); break;
          case 4: ExpectPairsWhole(options.GetText()); break;
          case 5: options.GetAsStringDef(QStringLiteral("Free%1/Sub/x").arg(k), QString()); break;
          // The list may be null if the section is missing; it is the locking during the call that
          // is tested, not the result.
          case 6: options.GetAsStrings(QStringLiteral("Free%1").arg(k)); break;
          case 7: {
            TMemoryStream stream;
            options.SaveToStream(stream);
            // Another thread may change the store between the save and this load, and the load
            // then brings back the older text. The pairs stay whole, because each of the two calls
            // handles a complete state.
            stream.SetPosition(0);
            options.LoadFromStream(stream);
            break;
          }
        }
      }
      // The counter changes under the mutex that the main thread waits with, so the last
      // notification cannot slip in between its check and its sleep.
      std::lock_guard<std::mutex> lock(mutex);
      --running;
      finished.notify_one();
    });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Joining a deadlocked thread would hang the whole test run, so the wait has a limit and the
    // process is ended when that runs out.
    if (!finished.wait_for(lock, std::chrono::minutes(5), [&] { return running == 0; })) {
      std::fprintf(stderr, "The threads did not finish: a deadlock\n");
      std::abort();
    }
  }
  // A thread that has counted itself out may still be leaving its function, so each is joined
  // before the store and the mutex go out of scope.
  for (std::thread& thread : threads) thread.join();
  ExpectPairsWhole(options.GetText());
}

// ---------------------------------------------------------------------------------------------
// Files

TEST(IniOptions, MissingFileLoadsAsEmptyStore) {
  TempFolder dir;
  TINIOptions options;
  // Gives the store content, so that the load has something to empty.
  options.SetText(QStringLiteral("[S]\r\na=1\r\n"));
  options.SetFileName(dir.FilePath(QStringLiteral("missing.ini")));
  EXPECT_FALSE(options.FileExists());
  options.Load();
  EXPECT_EQ(options.GetText(), QString());
  // A folder does not count as an existing file, yet loading it raises. Only a name with nothing
  // behind it gives the empty store.
  options.SetFileName(dir.Path());
  EXPECT_FALSE(options.FileExists());
  EXPECT_THROW(options.Load(), EFOpenError);
}

TEST(IniOptions, SavesPrivatelyAndReadsBackEveryCharacter) {
  TempFolder dir;
  const QString name = dir.FilePath(QStringLiteral("p.ini"));
  // Cyrillic, Japanese, a character outside the 16-bit range and an accented letter. Windows-1252
  // cannot hold them all, so a save in that encoding would lose some.
  const QString text = QStringLiteral("\u0416\u65E5 \U0001F600 ") + kCafe;
  {
    TINIOptions options;
    options.SetFileName(name);
    options.SetValue(QStringLiteral("Sect\u00EFon/Name"), text);
    options.Save();
  }
  struct stat st{};
  ASSERT_EQ(::stat(name.toUtf8().constData(), &st), 0);
  // The file is readable and writable for its owner and closed to all others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFileBytes(name), EncodeAnsiText(QStringLiteral("[Sect\u00EFon]\r\nName=") + text + "\r\n\r\n"));
  TINIOptions options;
  options.SetFileName(name);
  EXPECT_TRUE(options.FileExists());
  options.Load();
  // Ignoring case is not limited to ASCII: the capital letter U+00CF has to find the U+00EF that
  // was saved.
  EXPECT_EQ(options.GetAsString(QStringLiteral("SECT\u00CFON/name")), text);
}

// The folders in the path do not exist, so no file can be created. The store must keep its content
// and stay modified, so that the caller can save again under another name.
TEST(IniOptions, FailedSaveKeepsStoreAndOldFile) {
  TempFolder dir;
  TINIOptions options;
  options.SetFileName(dir.FilePath(QStringLiteral("no/such/folder.ini")));
  options.SetValue(QStringLiteral("S/a"), 1);
  EXPECT_THROW(options.Save(), EFCreateError);
  EXPECT_TRUE(options.IsModified());
  EXPECT_EQ(options.GetAsString(QStringLiteral("S/a")), QStringLiteral("1"));
}

// A store saved over and over by a child process that is killed at some moment: the file is
// always the whole old or the whole new text.
TEST(IniOptions, SaveKilledHalfWayLeavesOldOrNewFile) {
  TempFolder dir;
  const QString name = dir.FilePath(QStringLiteral("big.ini"));
  // The complete contents the file may have; store 0 uses the letter "a" in its values and store 1
  // the letter "b", so a mixture of both equals neither.
  QByteArray texts[2];
  TINIOptions stores[2];
  for (int t = 0; t < 2; ++t) {
    QString text;
    // Few long lines: the save's time goes into writing, where the kill should land.
    for (int i = 0; i < 250; ++i)
      text += QStringLiteral("[Section%1]\nValue%2=%3\n").arg(i % 50).arg(i).arg(QString(4000, QChar(u'a' + t)));
    stores[t].SetText(text);
    stores[t].SetFileName(name);
    // The expected bytes come from the store, not from the text built above: loading merges the
    // 250 sections into 50 and the line ends change to CR LF.
    texts[t] = SavedBytes(stores[t]);
  }
  // How long one save takes on this machine and build: the kills spread over that span.
  const auto started = std::chrono::steady_clock::now();
  // Besides being timed, this save puts a complete file in place, so that even a kill in the first
  // save of round 0 leaves something valid to read.
  stores[0].Save();
  const auto cycle = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  // Each round's clock starts when the child creates its first temporary file.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.Path().toUtf8().constData(), IN_CREATE), 0);
  constexpr int kRounds = 30;
  int interrupted = 0;
  for (int round = 0; round < kRounds; ++round) {
    const pid_t child = ForkWithoutThreads();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Far more saves than fit into the time before the kill. Starting with store "round % 2"
      // changes which text is the first to be written.
      for (int i = 0; i < 100000; ++i) stores[(round + i) % 2].Save();
      ::_exit(0);
    }
    // Waits up to a minute for the first file to be created, so the time a new process needs to
    // start does not count towards the delay below.
    pollfd event{watch, POLLIN, 0};
    ASSERT_EQ(::poll(&event, 1, 60000), 1) << "the child saved nothing";
    alignas(inotify_event) char buffer[4096];
    ASSERT_GT(::read(watch, buffer, sizeof buffer), 0);
    // Moves the kill through the span of one save: no delay in round 0, half a cycle in round 15,
    // and 29/30 of it in the last round.
    std::this_thread::sleep_for(cycle * round / kRounds);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Makes sure that the signal ended the child and that it had not run out of saves or failed
    // earlier.
    ASSERT_TRUE(WIFSIGNALED(status));

    const QByteArray bytes = ReadFileBytes(name);
    EXPECT_TRUE(bytes == texts[0] || bytes == texts[1]) << "round " << round << ": " << bytes.size() << " bytes";
    TINIOptions options;
    options.SetFileName(name);
    options.Load();
    // Value 249 belongs to section 249 % 50 = 49 and is the last line of the file, so finding it
    // shows that the store loaded to the end.
    EXPECT_TRUE(options.ValueExists(QStringLiteral("Section49/Value249")));
    // A temporary sibling left behind shows that the kill hit a save in the middle.
    for (const QString& leftover : QDir(dir.Path()).entryList({QStringLiteral(".big.ini.*")}, QDir::Files | QDir::Hidden)) {
      // Each leftover is counted and then removed, so that the next round does not count it again.
      ++interrupted;
      QFile::remove(dir.FilePath(leftover));
    }
    // Events of files created after the first one are of no use to the next round.
    while (::poll(&event, 1, 0) == 1) ASSERT_GT(::read(watch, buffer, sizeof buffer), 0);
  }
  ::close(watch);
  // If no kill had landed inside a save, the checks above would have shown nothing about
  // interrupted saves.
  EXPECT_GT(interrupted, 0);
}

}  // namespace
