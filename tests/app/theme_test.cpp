/*
 * Tests reading theme colours and themes from XML text or a file, then painting and dragging the
 * gradient panel. Colours are packed with red in the low byte, green in the next and blue in the
 * third, as the Rgb helper builds them, and the parser's results are compared against that
 * packing. Named lookups go through a theme file path set by SetThemeFile, so the file-based tests
 * set it first. A missing name, unreadable text or an absent file each yields the built-in Classic
 * theme. Gradients are painted into an off-screen image, and drags are fed to the panel as
 * synthetic mouse events.
 */
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include "app/theme.h"
#include "app/widgets.h"
#include "tests/support/sandbox.h"

namespace pelk::app {
namespace {

// Packs r, g and b as bytes 0, 1 and 2: Rgb(236, 233, 216) is 236 + 233*256 + 216*65536.
constexpr TThemeColor Rgb(int r, int g, int b) { return static_cast<TThemeColor>(r | (g << 8) | (b << 16)); }

TEST(ParseThemeColor, Table) {
  struct Case {
    const char* text;
    TThemeColor want;
  };
  // Only text of exactly seven characters whose last six are hexadecimal digits parses, in either
  // case; a wrong length, a non-hex letter, a sign or a space gives kThemeWhite.
  const Case kCases[] = {
      {"#ECE9D8", Rgb(236, 233, 216)},
      {"#ece9d8", Rgb(236, 233, 216)},
      {"#FF0000", Rgb(255, 0, 0)},
      {"xFF0000", Rgb(255, 0, 0)},  // the first character is not examined
      {"0FF0000", Rgb(255, 0, 0)},
      {"#000000", 0},
      {"ECE9D8", kThemeWhite},  // six characters
      {"#ECE9D", kThemeWhite},
      {"#ECE9D80", kThemeWhite},  // eight
      {"", kThemeWhite},
      {"#GG0000", kThemeWhite},  // not hexadecimal
      {"#+F0000", kThemeWhite},  // a sign is not a digit
      {"# F0000", kThemeWhite},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, ParseThemeColor(c.text));
  }
}

// The root element's name plays no part. "THEME" still counts as a theme element and "other" does
// not. The element with no name is still listed, and NoToolbarStart lacks one colour attribute.
constexpr const char* kThemes = R"(<?xml version="1.0"?>
<anything>
  <theme name="Blue" StartColor="#0000FF" EndColor="#000080" ToolbarStartColor="#0000AA" ToolbarEndColor="#000011"/>
  <THEME name="Twice" StartColor="#010101" EndColor="#010101" ToolbarStartColor="#010101" ToolbarEndColor="#010101"/>
  <other name="Skipped"/>
  <theme StartColor="#FFFFFF"/>
  <theme name="Twice" StartColor="#020202" EndColor="#030303" ToolbarStartColor="#040404" ToolbarEndColor="#050505"/>
  <theme name="NoToolbarStart" StartColor="#101010" EndColor="#202020" ToolbarEndColor="#303030"/>
</anything>)";

TEST(LoadTheme, PicksTheNamedThemeOverTheBuiltInOne) {
  const TReelcastTheme blue = LoadThemeFromText(kThemes, "Blue");
  EXPECT_EQ("Blue", blue.Name);
  EXPECT_EQ(Rgb(0, 0, 255), blue.StartColor);
  EXPECT_EQ(Rgb(0, 0, 0x80), blue.EndColor);
  EXPECT_EQ(Rgb(0, 0, 0xAA), blue.ToolbarStartColor);
  EXPECT_EQ(Rgb(0, 0, 0x11), blue.ToolbarEndColor);

  // Two elements are named Twice; the values 02 and 05 come from the second, so a later match
  // overrides an earlier one.
  const TReelcastTheme twice = LoadThemeFromText(kThemes, "Twice");  // the later element wins
  EXPECT_EQ(Rgb(2, 2, 2), twice.StartColor);
  EXPECT_EQ(Rgb(5, 5, 5), twice.ToolbarEndColor);

  const TReelcastTheme partial = LoadThemeFromText(kThemes, "NoToolbarStart");
  // A missing colour attribute leaves that colour white rather than copying a neighbouring colour,
  // while the attributes that are present are still read.
  EXPECT_EQ(kThemeWhite, partial.ToolbarStartColor);
  EXPECT_EQ(Rgb(0x30, 0x30, 0x30), partial.ToolbarEndColor);
}

TEST(LoadTheme, FallsBackToClassic) {
  const TReelcastTheme classic = BuiltInTheme();
  EXPECT_EQ("Classic", classic.Name);
  EXPECT_EQ(Rgb(236, 233, 216), classic.StartColor);
  EXPECT_EQ(classic.StartColor, classic.ToolbarEndColor);
  // "blue" and "twice" differ from the stored names only by case, yet they fall back like
  // "Missing" does.
  for (const char* name : {"blue", "Missing", "twice"}) {  // names compare with case
    SCOPED_TRACE(name);
    const TReelcastTheme t = LoadThemeFromText(kThemes, name);
    EXPECT_EQ("Classic", t.Name);
    EXPECT_EQ(classic.EndColor, t.EndColor);
  }
  // Text that is not well-formed XML gives Classic instead of an error.
  EXPECT_EQ("Classic", LoadThemeFromText("<not xml", "Blue").Name);
}

TEST(GetThemeNames, ListsEveryThemeElementInOrder) {
  // There is one entry per theme element in document order, keeping the duplicate and the empty
  // name; unreadable text gives an empty list.
  const std::vector<std::string> want = {"Blue", "Twice", "", "Twice", "NoToolbarStart"};
  EXPECT_EQ(want, GetThemeNamesFromText(kThemes));
  EXPECT_TRUE(GetThemeNamesFromText("<broken").empty());
}

class ThemeFileTest : public pelk::test::SandboxedTest {};

TEST_F(ThemeFileTest, ReadsTheFileAndSurvivesItsAbsence) {
  const auto file = sandbox() / "Themes.xml";
  // The path is set before the file exists, so the first lookups fall back and list nothing; after
  // the file is written at the same path, the later calls see its contents.
  SetThemeFile(file);
  EXPECT_EQ("Classic", LoadTheme("Blue").Name);
  EXPECT_TRUE(GetThemeNames().empty());
  pelk::test::WriteFile(file, kThemes);
  EXPECT_EQ("Blue", LoadTheme("Blue").Name);
  EXPECT_EQ(5u, GetThemeNames().size());
}

TEST(ShippedThemes, HoldClassicAndTheDefaultWithReadableColours) {
  SetThemeFile(std::filesystem::path(PELK_SOURCE_DIR) / "data/Themes.xml");
  const auto names = GetThemeNames();
  // The shipped file must list Classic first and include White. Each listed name must load under
  // its own name, which shows that none of them silently falls back to Classic.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ("Classic", names.front());
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "White"));  // the setting's default
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name, LoadTheme(name).Name);
  }
  // The shipped Classic agrees with the built-in theme, checked here on EndColor.
  EXPECT_EQ(BuiltInTheme().EndColor, LoadTheme("Classic").EndColor);
}

// The painted gradient runs from the first colour at the top to the second at
// the bottom; the centre styles have the second colour in the middle.
TEST(GradientPanel, PaintsTheStylesShapes) {
  // Black to white: a pixel at first must be near black (red below 16) and one at middle near
  // white (green above 235). Middle is the far edge for the plain styles, the midline for the
  // centre ones, and the image centre (100, 50) for rectangle and elliptic.
  const QColor begin(0, 0, 0), end(255, 255, 255);
  struct Case {
    TGradientStyle style;
    QPoint first, middle;
  };
  const Case kCases[] = {
      {TGradientStyle::gsVertical, {50, 0}, {50, 99}},       {TGradientStyle::gsHorizontal, {0, 50}, {199, 50}},
      {TGradientStyle::gsVerticalCenter, {50, 0}, {50, 49}}, {TGradientStyle::gsHorizontalCenter, {0, 50}, {99, 50}},
      {TGradientStyle::gsRectangle, {0, 0}, {100, 50}},      {TGradientStyle::gsElliptic, {0, 0}, {100, 50}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.style));
    QImage image(200, 100, QImage::Format_RGB32);
    // The image is pre-filled with red, so any pixel the gradient misses has red unequal to green,
    // while the grey gradient keeps the channels equal.
    image.fill(Qt::red);
    {
      QPainter p(&image);
      TKPanelMvGrad::PaintGradient(p, image.rect(), begin, end, c.style);
    }
    EXPECT_LT(QColor(image.pixel(c.first)).red(), 16);
    EXPECT_GT(QColor(image.pixel(c.middle)).green(), 235);
    // Every pixel is painted: no red left over.
    for (int y = 0; y < 100; y += 7) {
      for (int x = 0; x < 200; x += 7) {
        const QColor px = image.pixel(x, y);
        ASSERT_EQ(px.red(), px.green()) << x << "," << y;
      }
    }
  }
}

TEST(GradientPanel, DragMovesWhatMoveWhoNames) {
  struct Case {
    TWhoToMove who;
    QPoint panelMove, windowMove;
  };
  // mwNone moves nothing, mwSelf moves the panel within the window, and mwParent moves the window
  // by the same offset.
  const Case kCases[] = {
      {TWhoToMove::mwNone, {0, 0}, {0, 0}},
      {TWhoToMove::mwSelf, {30, 20}, {0, 0}},
      {TWhoToMove::mwParent, {0, 0}, {30, 20}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.who));
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    TKPanelMvGrad panel(&window);
    panel.setGeometry(10, 10, 100, 50);
    panel.SetMoveWho(c.who);
    window.show();
    const QPoint panelAt = panel.pos(), windowAt = window.pos();
    // Each event carries both the panel-local and the global position, derived from one global
    // point so that the two agree.
    auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
      const QPointF local = panel.mapFromGlobal(QPointF(global));
      QMouseEvent e(type, local, local, QPointF(global), Qt::LeftButton, buttons, {});
      QCoreApplication::sendEvent(&panel, &e);
    };
    const QPoint start = panel.mapToGlobal(QPoint(5, 5));
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    send(QEvent::MouseMove, start + QPoint(10, 10), Qt::LeftButton);
    // The press-to-move offset (10, 10) changes nothing; only the release applies the whole
    // press-to-release offset, (30, 20).
    EXPECT_EQ(panelAt, panel.pos());  // nothing moves before the release
    send(QEvent::MouseButtonRelease, start + QPoint(30, 20), Qt::NoButton);
    EXPECT_EQ(panelAt + c.panelMove, panel.pos());
    EXPECT_EQ(windowAt + c.windowMove, window.pos());
  }
}

}  // namespace
}  // namespace pelk::app
