// The device tree: devices from the session store, a device's channels on its first
// opening (asked for on a background work), and the chosen channel as the camera the
// video request shows.

#include <QJsonArray>
#include <QTreeWidget>

#include "app/main_dlg.h"
#include "app/qt_text.h"
#include "app/skin_art.h"
#include "platform_client/data_store.h"

namespace rv {

namespace {

// Node records, kept in the tree items' data.
constexpr int kRoleKind = Qt::UserRole;           // 0 device, 1 channel; absent on the root
constexpr int kRoleDevice = Qt::UserRole + 1;     // device node: its id (wide text)
constexpr int kRoleNotLoaded = Qt::UserRole + 2;  // device node: channels not added yet
constexpr int kRoleChannel = Qt::UserRole + 3;    // channel node: its number
constexpr int kRoleIndex = Qt::UserRole + 4;      // channel node: index in the device's channels
constexpr int kKindDevice = 0;
constexpr int kKindChannel = 1;

// Shown when a channel is chosen while the last request still runs.
const char16_t* const kBusyText = u"视频请求尚未结束，请稍候。";
// Shown when another device is opened while one's channels are still being asked for.
const char16_t* const kQueryBusyText = u"正在获取数据，请稍候。";

}  // namespace

void CMainDlg::fillTree() {
  treeFilled_ = true;
  CDataStore* store = store_ ? store_() : nullptr;
  if (store) catalog_.loadDevices(*store);
  auto* root = new QTreeWidgetItem(QStringList{QStringLiteral("摄像头")});
  root->setIcon(0, treeIcon(TreeIcon::kDevice));
  tree_->addTopLevelItem(root);
  QJsonArray devices;
  // The catalogue's key order: ascending device id, whatever order the platform sent.
  for (const auto& [id, listed] : catalog_.getMap()) {
    DeviceEntry* entry = catalog_.findDevice(id);
    if (!entry) continue;
    auto* node = new QTreeWidgetItem(QStringList{fromU16(id)});
    node->setIcon(0, treeIcon(TreeIcon::kDevice));
    node->setData(0, kRoleKind, kKindDevice);
    node->setData(0, kRoleDevice, fromU16(id));
    node->setData(0, kRoleNotLoaded, true);
    root->addChild(node);
    entry->treeItem = reinterpret_cast<uintptr_t>(node);
    devices.append(fromU16(id));
  }
  QTreeWidgetItem* first = tree_->topLevelItem(0);
  first->setText(0, QStringLiteral("摄像头"));
  tree_->setCurrentItem(first);
  first->setExpanded(true);
  report(QJsonObject{{"event", "tree"}, {"devices", devices}});
}

void CMainDlg::openSelectedNode() {
  QTreeWidgetItem* item = tree_->currentItem();
  if (!item || !item->parent()) return;  // nothing chosen, or the root
  openNode(item);
}

void CMainDlg::openNode(QTreeWidgetItem* item) {
  const QVariant kind = item->data(0, kRoleKind);
  if (!kind.isValid()) return;
  if (kind.toInt() == kKindDevice)
    openDevice(item);
  else
    openChannel(item);
}

void CMainDlg::openDevice(QTreeWidgetItem* item) {
  if (!item->data(0, kRoleNotLoaded).toBool()) return;
  const QString id = item->data(0, kRoleDevice).toString();
  if (channelQuery_) {
    // One query at a time (the login client takes one caller); the same device again
    // just waits for the answer on its way.
    if (id == queriedDevice_) return;
    report(QJsonObject{{"event", "busy"}, {"device", id}});
    message(QString::fromUtf16(kQueryBusyText));
    return;
  }
  queriedDevice_ = id;
  // Reconnecting and the answer may take half a minute: off this thread.
  channelQuery_ =
      CBackgroundWork::start([self = this, video = video_, id, narrow = toNarrow(id)](CBackgroundWork& work) {
        const bool ok = video->queryChannels(narrow) != 0;
        work.post([self, id, ok] { self->channelsQueried(id, ok); });
      });
  if (!channelQuery_) channelsQueried(id, false);
}

void CMainDlg::channelsQueried(const QString& deviceId, bool ok) {
  channelQuery_.reset();
  if (!ok) {
    message(QStringLiteral("获取数据失败！"));  // the device stays not loaded: it can be opened again
    return;
  }
  const std::u16string id = toU16(deviceId);
  addChannelNodes(id);
  DeviceEntry* entry = catalog_.findDevice(id);
  if (entry && entry->treeItem != 0)
    reinterpret_cast<QTreeWidgetItem*>(entry->treeItem)->setData(0, kRoleNotLoaded, false);
}

bool CMainDlg::addChannelNodes(const std::u16string& deviceId) {
  CDataStore* store = store_ ? store_() : nullptr;
  DeviceEntry* entry = catalog_.findDevice(deviceId);
  if (!store || !entry || !catalog_.loadChannels(deviceId, *store)) return false;
  if (entry->treeItem == 0 || entry->channels.empty()) return false;
  auto* node = reinterpret_cast<QTreeWidgetItem*>(entry->treeItem);
  QJsonArray names;
  for (size_t i = 0; i < entry->channels.size(); ++i) {
    const ChannelRecord& ch = entry->channels[i];
    auto* child = new QTreeWidgetItem(QStringList{fromNarrow(ch.channelName)});
    child->setIcon(0, treeIcon(TreeIcon::kChannel));
    child->setData(0, kRoleKind, kKindChannel);
    child->setData(0, kRoleChannel, ch.channelNumber);
    child->setData(0, kRoleIndex, static_cast<int>(i));
    node->addChild(child);
    names.append(fromNarrow(ch.channelName));
  }
  report(QJsonObject{{"event", "channels"}, {"device", fromU16(deviceId)}, {"channels", names}});
  return true;
}

void CMainDlg::openChannel(QTreeWidgetItem* item) {
  if (item == playedItem_) return;
  if (request_) {
    // Two requests never run at once; the user can choose again when this one ends.
    report(QJsonObject{{"event", "busy"}});
    message(QString::fromUtf16(kBusyText));
    return;
  }
  QTreeWidgetItem* deviceNode = item->parent();
  if (!deviceNode) return;
  DeviceEntry* entry = catalog_.findDevice(toU16(deviceNode->data(0, kRoleDevice).toString()));
  const int index = item->data(0, kRoleIndex).toInt();
  if (!entry || index < 0 || index >= entry->channelCount()) return;
  if (playing_) stopStreaming(false, false);
  update();
  playedItem_ = item;

  const DeviceRecord& device = entry->record;
  const ChannelRecord& channel = entry->channels[static_cast<size_t>(index)];
  camera_.channelKey = channelKey(device.cameraIdBase, item->data(0, kRoleChannel).toInt());
  camera_.deviceAddress = device.deviceAddress;
  camera_.devicePort = device.devicePort;
  camera_.userName = device.userName;
  camera_.password = device.password;
  camera_.streamParams = channel.streamParams;
  setView(MainView::kSmallVideo);
  startRequest();
}

}  // namespace rv
