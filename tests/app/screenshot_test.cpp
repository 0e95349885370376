// Pictures of both dialogs in both designs and both orientations, saved in the build
// directory (app_screens/) to be looked at, with a few checks that the layout is sane.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QLabel>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "app/login_dlg.h"
#include "app/main_dlg.h"
#include "app/skin_button.h"
#include "tests/app/app_test_support.h"

namespace rv {
namespace {

namespace fs = std::filesystem;

// mkpath also makes missing parents and succeeds when the directory is already there, so tests can
// call this in any order.
QString screensDir() {
  const QString dir = QStringLiteral(ROAMVIEW_BINARY_DIR) + QStringLiteral("/app_screens");
  QDir().mkpath(dir);
  return dir;
}

QString sizeName(QSize s) { return QString::number(s.width()) + QStringLiteral("x") + QString::number(s.height()); }

// The bounds are inclusive because QRect::bottom() and right() name the last row and column inside
// the rectangle. The mask drops alpha, so opaque black (0xff000000) still counts as black.
bool notAllBlack(const QImage& image, const QRect& r) {
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if ((image.pixel(x, y) & 0xffffff) != 0) return true;
  return false;
}

class ScreenshotTest : public ::testing::TestWithParam<QSize> {
 protected:
  // The application object has to exist before a test builds its first widget. The store is filled
  // here, so the dialogs need no running platform.
  void SetUp() override {
    test::ensureApp();
    store_.setServiceAddresses(u"127.0.0.1", 7554, u"127.0.0.2", 7660);
    store_.setDevices(test::deviceRecords({
        {u"东门录像机", u"dvr-east", u"east-pass", u"3201000101", u"127.0.0.1", 8101},
        {u"A01-大厅编码器", u"enc", u"a01", u"3201000201", u"127.0.0.1", 8102},
        {u"仓库NVR", u"nvr", u"nvr-9", u"3201000301", u"127.0.0.1", 8103},
    }));
    // The fake answers every device with the same two channels, whatever its argument, by writing
    // them straight into the store.
    fakes_.onChannelQuery = [this](const std::string&) {
      store_.setChannels(test::channelRecords(
          {{1, u"东门入口", {1, 0, 128, 320, 240, 25, 50, 0}}, {2, u"东门停车场", {1, 0, 128, 320, 240, 25, 50, 0}}}));
    };
  }
  // Declared before fakes_ and so destroyed after it: the callback kept in fakes_ reaches this
  // store through the fixture.
  CDataStore store_;
  test::FakeBackends fakes_;
};

TEST_P(ScreenshotTest, LoginDialog) {
  const QSize screen = GetParam();
  const std::string config = (fs::temp_directory_path() / ("rv_shot_" + std::to_string(::getpid()) + ".conf")).string();
  LoginDlgOptions o;
  o.configPath = config;
  o.screen = screen;
  o.defaultAddress = QStringLiteral("127.0.0.1");
  o.defaultUser = QStringLiteral("值班员");
  o.defaultPassword = QStringLiteral("secret");
  CLoginDlg dlg(o);
  dlg.show();
  const QImage shot = dlg.grab().toImage();
  ASSERT_EQ(shot.size(), screen);
  EXPECT_TRUE(shot.save(screensDir() + QStringLiteral("/login_") + sizeName(screen) + QStringLiteral(".png")));
  // Every control lies inside the window.
  for (QWidget* w : dlg.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Only direct children are walked, because geometry() is relative to the parent and can be
    // compared with the window only when the window is that parent.
    if (!w->isVisible()) continue;
    EXPECT_TRUE(QRect(QPoint(0, 0), screen).contains(w->geometry())) << w->metaObject()->className();
  }
  EXPECT_TRUE(notAllBlack(shot, QRect(0, 0, screen.width(), screen.height() / 8))) << "the title bar is drawn";
}

TEST_P(ScreenshotTest, MainDialogInEveryView) {
  const QSize screen = GetParam();
  MainDlgOptions o;
  o.screen = screen;
  o.design = designForWidth(screen.width());
  // Messages are swallowed, as nobody is there to answer them in an unattended run.
  o.showMessage = [](const QString&) {};
  CMainDlg dlg(o, fakes_.make(&store_));
  dlg.show();
  // Events run for 20 ms before the grab so that pending repaints land in the picture. The checks
  // are EXPECT because gtest's ASSERT needs a function returning void, and this one returns the
  // image.
  auto save = [&](const char* view) {
    test::spinFor(20);
    const QImage shot = dlg.grab().toImage();
    EXPECT_EQ(shot.size(), screen);
    EXPECT_TRUE(shot.save(screensDir() + QStringLiteral("/main_") + QString::fromLatin1(view) + QStringLiteral("_") +
                          sizeName(screen) + QStringLiteral(".png")));
    return shot;
  };
  save("camera");
  for (int id = 2000; id <= 2004; ++id) {
    CSkinButton* b = dlg.button(id);
    EXPECT_TRUE(QRect(QPoint(0, 0), screen).contains(b->geometry())) << id;
    EXPECT_FALSE(b->normalFace().isNull()) << id;
  }
  dlg.command(2001);
  QTreeWidgetItem* device = dlg.tree()->topLevelItem(0)->child(0);
  dlg.tree()->setCurrentItem(device);
  dlg.openSelectedNode();
  // The channel items hang below the device only once the query is over. Stopping here on a
  // timeout keeps child(0) below from being used while it may still be null.
  ASSERT_TRUE(test::spinUntil([&] { return !dlg.channelQueryRunning(); }));
  device->setExpanded(true);
  save("tree");
  dlg.tree()->setCurrentItem(device->child(0));
  dlg.command(2000);
  ASSERT_TRUE(dlg.waitForRequest(5000));
  // The tick is called by hand, so the status text is brought up to date before the picture
  // without waiting for a timer.
  dlg.statusTick();
  save("video");
  EXPECT_FALSE(dlg.statusText()->text().isEmpty());
  dlg.command(2003);
  save("fullscreen");
}

// Which columns of a button face hold the label's ink: the white text (blended into the
// blue face at its edges, so never redder than blue), in the face's middle rows, inside
// its frame.
std::vector<bool> inkColumns(const QImage& face) {
  // Two columns at each side and a fifth of the height at top and bottom are left out as frame. A
  // face 40 high is searched in rows 8 to 31.
  std::vector<bool> ink(static_cast<size_t>(face.width()), false);
  for (int x = 2; x < face.width() - 2; ++x)
    for (int y = face.height() / 5; y < face.height() - face.height() / 5; ++y) {
      const QRgb p = face.pixel(x, y);
      if (qRed(p) > 0x68 && qBlue(p) >= qRed(p)) ink[static_cast<size_t>(x)] = true;
    }
  return ink;
}

// Finds the last glyph's columns in the unscaled face, maps them to the button as drawn, and looks
// for ink there.
TEST_P(ScreenshotTest, CameraButtonLabelsKeepTheirLastGlyph) {
  // "变倍+" and the others end in a thin sign, which a scaled face (a turned screen) lost:
  // "变倍+" read "变倍". The columns of the design face's last glyph hold ink on screen too.
  const QSize screen = GetParam();
  MainDlgOptions o;
  o.screen = screen;
  o.design = designForWidth(screen.width());
  o.showMessage = [](const QString&) {};
  CMainDlg dlg(o, fakes_.make(&store_));
  dlg.show();
  for (int id = 3004; id <= 3009; ++id) {
    CSkinButton* b = dlg.button(id);
    const std::vector<bool> design = inkColumns(b->normalFace());
    // Ends at -1 for a face without ink, which the assertion below stops before the value is used
    // as an index.
    int last = static_cast<int>(design.size()) - 1;
    while (last >= 0 && !design[static_cast<size_t>(last)]) --last;
    ASSERT_GT(last, 0) << id << ": the design face has a label";
    // inkColumns never marks the last two columns, so width - 3 is the highest possible hit. On a
    // face 60 wide the label must end at column 56 or earlier.
    EXPECT_LT(last, b->normalFace().width() - 3) << id << ": the label keeps clear of the frame";
    // Walks left over adjoining ink columns to the blank one that separates the last glyph from
    // its neighbour.
    int first = last;
    while (first > 0 && design[static_cast<size_t>(first - 1)]) --first;
    const QImage shown = b->grab().toImage();
    const std::vector<bool> ink = inkColumns(shown);
    const double scale = static_cast<double>(shown.width()) / b->normalFace().width();
    bool kept = false;
    // The range is rounded outwards. With a 60-wide face shown 80 wide, glyph columns 50 to 54
    // become 66 to 73. The min keeps the rounded end inside the vector.
    for (int x = static_cast<int>(first * scale); x < std::min<int>(ink.size(), std::ceil((last + 1) * scale)); ++x)
      kept = kept || ink[static_cast<size_t>(x)];
    EXPECT_TRUE(kept) << id << " at " << sizeName(screen).toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenshotTest,
                         ::testing::Values(QSize(480, 640), QSize(240, 320), QSize(640, 480), QSize(320, 240)),
                         [](const ::testing::TestParamInfo<QSize>& p) {
                           // Gives names such as s480x640, since gtest accepts only letters,
                           // digits and underscores in them.
                           return "s" + std::to_string(p.param.width()) + "x" + std::to_string(p.param.height());
                         });

}  // namespace
}  // namespace rv
