#include "common/forms/Vaultiq/USelectVaultiqPathFilterFM.h"
#include "tests/support/GuiTest.h"

namespace {

class SelectVaultiqPathFilterTest : public GuiTest {};

// The form does nothing yet; it must show its library and links without overlapping them.
TEST_F(SelectVaultiqPathFilterTest, ShowsTheLibraryAboveItsLinks) {
  TfmSelectVaultiqPathFilter form;
  form.show();
  Screenshot(form, QStringLiteral("SelectVaultiqPathFilter"));
  const QRect library = Find<QWidget>(form, QStringLiteral("rgFilters"))->geometry();
  for (const char* link : {"labModifyFilter", "labAddFilter", "labDeleteFilter"})
    EXPECT_GE(Find<QWidget>(form, QLatin1String(link))->geometry().top(), library.bottom()) << link;
}

}  // namespace
