#include "UsbdevfsBox.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "qir/test/Fixtures.h"

namespace qir::test {

namespace {

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

template <typename T>
T Field(const UMockdevIoctlData* d, size_t offset) {
  T v{};
  if (d && offset + sizeof v <= static_cast<size_t>(d->data_len))
    std::memcpy(&v, d->data + offset, sizeof v);
  return v;
}

template <typename T>
void SetField(UMockdevIoctlData* d, size_t offset, T v) {
  umockdev_ioctl_data_update(d, offset, reinterpret_cast<guint8*>(&v), sizeof v);
}

// The data the ioctl's argument points at.
UMockdevIoctlData* Pointee(UMockdevIoctlData* arg, size_t size) {
  return umockdev_ioctl_data_resolve(arg, 0, size, nullptr);
}

}  // namespace

UsbdevfsBox::UsbdevfsBox(UMockdevTestbed* testbed) : testbed_(testbed) {
  GError* error = nullptr;
  const std::string tree = FixturePath("umockdev/box-no-driver.umockdev");
  if (!umockdev_testbed_add_from_file(testbed_, tree.c_str(), &error))
    std::fprintf(stderr, "UsbdevfsBox: %s\n", error ? error->message : "cannot add the box");
  handler_ = umockdev_ioctl_base_new();
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(OnIoctl), this);
  if (!umockdev_testbed_attach_ioctl(testbed_, kNode, handler_, &error))
    std::fprintf(stderr, "UsbdevfsBox: %s\n", error ? error->message : "cannot take the node");
}

UsbdevfsBox::~UsbdevfsBox() {
  umockdev_testbed_detach_ioctl(testbed_, kNode, nullptr);
  g_object_unref(handler_);
  for (auto* q : {&pendingIn_, &completed_})
    for (Urb& u : *q) {
      if (u.urb) g_object_unref(u.urb);
      if (u.buffer) g_object_unref(u.buffer);
    }
}

void UsbdevfsBox::VanishAtNextRead() {
  std::lock_guard<std::mutex> lock(mutex_);
  vanishAtRead_ = true;
}

UsbdevfsBox::Seen UsbdevfsBox::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

gboolean UsbdevfsBox::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* box = static_cast<UsbdevfsBox*>(self);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  std::pair<long, int> result;
  {
    std::lock_guard<std::mutex> lock(box->mutex_);
    result = box->Handle(umockdev_ioctl_client_get_request(client), arg);
  }
  umockdev_ioctl_client_complete(client, result.first, result.second);
  return TRUE;
}

std::pair<long, int> UsbdevfsBox::Handle(unsigned long request, UMockdevIoctlData* arg) {
  // After a pull, the URBs the kernel ended can still be reaped; nothing else works.
  const bool reap = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
  if (gone_ && !(reap && !completed_.empty())) return {-1, ENODEV};
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = Pointee(arg, sizeof(uint32_t));
      SetField<uint32_t>(caps, 0, 0);
      g_object_unref(caps);
      return {0, 0};
    }
    case USBDEVFS_DISCONNECT_CLAIM: {
      UMockdevIoctlData* dc = Pointee(arg, sizeof(usbdevfs_disconnect_claim));
      const auto iface =
          static_cast<int>(Field<unsigned>(dc, offsetof(usbdevfs_disconnect_claim, interface)));
      g_object_unref(dc);
      seen_.detached.push_back(iface);
      seen_.claimed.push_back(iface);
      return {0, 0};
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
      UMockdevIoctlData* n = Pointee(arg, sizeof(unsigned));
      const auto iface = static_cast<int>(Field<unsigned>(n, 0));
      g_object_unref(n);
      auto& c = seen_.claimed;
      if (request == USBDEVFS_CLAIMINTERFACE) c.push_back(iface);
      else c.erase(std::remove(c.begin(), c.end(), iface), c.end());
      return {0, 0};
    }
    case USBDEVFS_IOCTL: {
      UMockdevIoctlData* io = Pointee(arg, sizeof(usbdevfs_ioctl));
      const int iface = Field<int>(io, offsetof(usbdevfs_ioctl, ifno));
      const int code = Field<int>(io, offsetof(usbdevfs_ioctl, ioctl_code));
      g_object_unref(io);
      if (code == static_cast<int>(USBDEVFS_CONNECT)) seen_.reattached.push_back(iface);
      else if (code == static_cast<int>(USBDEVFS_DISCONNECT)) seen_.detached.push_back(iface);
      else return {-1, ENOTTY};
      return {0, 0};
    }
    case USBDEVFS_GETDRIVER: return {-1, ENODATA};
    case USBDEVFS_SUBMITURB: return Submit(arg);
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: return Reap(arg);
    case USBDEVFS_DISCARDURB: return Discard(arg);
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESET: return {0, 0};
    default: return {-1, ENOTTY};
  }
}

std::pair<long, int> UsbdevfsBox::Submit(UMockdevIoctlData* arg) {
  Urb u;
  u.urb = Pointee(arg, sizeof(usbdevfs_urb));
  const auto type = Field<uint8_t>(u.urb, offsetof(usbdevfs_urb, type));
  const auto endpoint = Field<uint8_t>(u.urb, offsetof(usbdevfs_urb, endpoint));
  const int length = Field<int>(u.urb, offsetof(usbdevfs_urb, buffer_length));
  if (length > 0)
    u.buffer = umockdev_ioctl_data_resolve(u.urb, offsetof(usbdevfs_urb, buffer),
                                           static_cast<gsize>(length), nullptr);
  const uint8_t* bytes = u.buffer ? u.buffer->data : nullptr;
  if (type == USBDEVFS_URB_TYPE_CONTROL && length >= 8) {
    const int wLength = bytes[6] | (bytes[7] << 8);
    seen_.setups.push_back(Hex(bytes, static_cast<size_t>(std::min(length, 8 + wLength))));
    u.actual = wLength;
    Complete(u);
  } else if (type == USBDEVFS_URB_TYPE_BULK && (endpoint & 0x80)) {
    if (vanishAtRead_) {
      // The kernel ends a disconnected device's URBs with ESHUTDOWN.
      gone_ = true;
      u.status = -ESHUTDOWN;
      completed_.push_back(u);
    } else {
      pendingIn_.push_back(u);
      Deliver();
    }
  } else if (type == USBDEVFS_URB_TYPE_BULK) {
    const std::string got(reinterpret_cast<const char*>(bytes),
                          static_cast<size_t>(std::max(length, 0)));
    seen_.bulkOut += got;
    if (got.find('@') != std::string::npos) output_ += kAnswer;
    u.actual = length;
    Complete(u);
    Deliver();
  } else {
    pendingIn_.push_back(u);  // an interrupt pipe that never speaks
  }
  return {0, 0};
}

void UsbdevfsBox::Complete(Urb u) { completed_.push_back(u); }

void UsbdevfsBox::Deliver() {
  while (!output_.empty() && !pendingIn_.empty()) {
    Urb u = pendingIn_.front();
    pendingIn_.pop_front();
    const size_t n =
        std::min(output_.size(), static_cast<size_t>(u.buffer ? u.buffer->data_len : 0));
    if (n)
      umockdev_ioctl_data_update(u.buffer, 0, reinterpret_cast<guint8*>(output_.data()),
                                 static_cast<gint>(n));
    output_.erase(0, n);
    u.actual = static_cast<int>(n);
    completed_.push_back(u);
  }
}

std::pair<long, int> UsbdevfsBox::Reap(UMockdevIoctlData* arg) {
  if (completed_.empty()) return {-1, EAGAIN};
  Urb u = completed_.front();
  completed_.pop_front();
  SetField<int>(u.urb, offsetof(usbdevfs_urb, status), u.status);
  SetField<int>(u.urb, offsetof(usbdevfs_urb, actual_length), u.actual);
  UMockdevIoctlData* slot = Pointee(arg, sizeof(void*));
  umockdev_ioctl_data_set_ptr(slot, 0, u.urb);
  g_object_unref(slot);
  if (u.buffer) g_object_unref(u.buffer);
  g_object_unref(u.urb);
  return {0, 0};
}

std::pair<long, int> UsbdevfsBox::Discard(UMockdevIoctlData* arg) {
  const auto address = Field<uintptr_t>(arg, 0);
  for (auto it = pendingIn_.begin(); it != pendingIn_.end(); ++it) {
    if (it->urb->client_addr != address) continue;
    Urb u = *it;
    pendingIn_.erase(it);
    u.status = -ENOENT;  // unlinked
    u.actual = 0;
    completed_.push_back(u);
    return {0, 0};
  }
  return {-1, EINVAL};
}

}  // namespace qir::test
