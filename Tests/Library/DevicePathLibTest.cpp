// The device path library: size and validity of well-formed and malformed
// paths (reads stay inside the buffer), appending paths and nodes, node
// creation, and the path of a handle. Pool buffers come from the heap, so a
// write past an allocation shows under the sanitizers, and every buffer the
// library allocates for itself must be freed again.
#include <gtest/gtest.h>

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Guid/StandardGuids.h>

#include <cstring>
#include <vector>

#include "FakeUefi.h"

namespace {

using Bytes = std::vector<UINT8>;

Bytes Node(UINT8 type, UINT8 subType, Bytes payload, int length = -1) {
  UINTN size = length >= 0 ? static_cast<UINTN>(length) : payload.size() + 4;
  Bytes node(4 + payload.size());
  node[0] = type;
  node[1] = subType;
  node[2] = static_cast<UINT8>(size);
  node[3] = static_cast<UINT8>(size >> 8);
  for (std::size_t i = 0; i < payload.size(); ++i) node[4 + i] = payload[i];
  return node;
}

const Bytes kPci = Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0x02, 0x1F});
const Bytes kAcpi = Node(ACPI_DEVICE_PATH, ACPI_DP, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
const Bytes kEnd = Node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {});
const Bytes kEndInstance = Node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {});

Bytes Path(std::initializer_list<Bytes> nodes) {
  Bytes path;
  for (const auto& n : nodes) path.insert(path.end(), n.begin(), n.end());
  return path;
}

const EFI_DEVICE_PATH_PROTOCOL* Dp(const Bytes& bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
}

Bytes Contents(const EFI_DEVICE_PATH_PROTOCOL* path, UINTN size) {
  auto* p = reinterpret_cast<const UINT8*>(path);
  return Bytes(p, p + size);
}

class DevicePathLib : public testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(uefi_.LivePool().empty()) << uefi_.LivePool().size() << " pool buffers left";
    EXPECT_EQ(uefi_.BadFrees(), 0);
  }
  kp::test::FakeUefi uefi_;
};

TEST_F(DevicePathLib, SizeOfWellFormedAndMalformedPaths) {
  struct Case {
    const char* name;
    Bytes path;
    UINTN size;
  };
  const Case cases[] = {
      {"EndOnly", kEnd, 4},
      {"OneNode", Path({kPci, kEnd}), 10},
      {"TwoInstances", Path({kPci, kEndInstance, kAcpi, kEnd}), 6 + 4 + 12 + 4},
      {"NodeShorterThanHeader", Path({Node(1, 1, {0, 0}, 2), kEnd}), 0},
      {"ZeroLengthNode", Path({Node(1, 1, {0, 0, 0, 0}, 0), kEnd}), 0},
      {"EndNodeTooLong", Path({kPci, Node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {0, 0, 0, 0})}), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetDevicePathSize(Dp(c.path)), c.size) << c.name;
    EXPECT_EQ(IsDevicePathValid(Dp(c.path), 0), c.size != 0) << c.name;
  }
  EXPECT_EQ(GetDevicePathSize(nullptr), 0u);
  EXPECT_FALSE(IsDevicePathValid(nullptr, 0));
}

TEST_F(DevicePathLib, ValidityNeverReadsPastMaxSize) {
  // Each buffer is exactly MaxSize bytes long: reading a header or node
  // beyond it would be a heap overrun.
  auto exact = [](const Bytes& bytes, UINTN size) { return Bytes(bytes.begin(), bytes.begin() + size); };
  const Bytes path = Path({kPci, kEnd});
  EXPECT_TRUE(IsDevicePathValid(Dp(exact(path, 10)), 10));
  const Bytes noEnd = exact(path, 6);  // the node fits, no room for the end node's header
  EXPECT_FALSE(IsDevicePathValid(Dp(noEnd), 6));
  const Bytes halfEnd = exact(path, 8);
  EXPECT_FALSE(IsDevicePathValid(Dp(halfEnd), 8));
  const Bytes longNode = Path({Node(1, 1, {1, 2}, 200)});  // claims more than the buffer holds
  EXPECT_FALSE(IsDevicePathValid(Dp(longNode), longNode.size()));
  const Bytes tiny = exact(path, 3);
  EXPECT_FALSE(IsDevicePathValid(Dp(tiny), 3));
}

TEST_F(DevicePathLib, AppendPathsAndNodes) {
  const Bytes first = Path({kPci, kEnd});
  const Bytes second = Path({kAcpi, kEnd});

  EFI_DEVICE_PATH_PROTOCOL* joined = AppendDevicePath(Dp(first), Dp(second));
  ASSERT_NE(joined, nullptr);
  ASSERT_EQ(GetDevicePathSize(joined), 22u);
  EXPECT_EQ(Contents(joined, 22), Path({kPci, kAcpi, kEnd}));
  FreePool(joined);

  EFI_DEVICE_PATH_PROTOCOL* withNode = AppendDevicePathNode(Dp(first), Dp(kAcpi));
  ASSERT_NE(withNode, nullptr);
  EXPECT_EQ(Contents(withNode, GetDevicePathSize(withNode)), Path({kPci, kAcpi, kEnd}));
  FreePool(withNode);

  EFI_DEVICE_PATH_PROTOCOL* nodeOnly = AppendDevicePathNode(nullptr, Dp(kAcpi));
  ASSERT_NE(nodeOnly, nullptr);
  EXPECT_EQ(Contents(nodeOnly, GetDevicePathSize(nodeOnly)), Path({kAcpi, kEnd}));
  FreePool(nodeOnly);

  // NULL counts as an empty path; the result is always a new buffer.
  EFI_DEVICE_PATH_PROTOCOL* empty = AppendDevicePath(nullptr, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(Contents(empty, GetDevicePathSize(empty)), kEnd);
  FreePool(empty);
  EFI_DEVICE_PATH_PROTOCOL* copy = AppendDevicePath(nullptr, Dp(second));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, Dp(second));
  EXPECT_EQ(Contents(copy, GetDevicePathSize(copy)), second);
  FreePool(copy);
}

TEST_F(DevicePathLib, MalformedInputOrNoMemoryGivesNull) {
  const Bytes good = Path({kPci, kEnd});
  const Bytes bad = Path({Node(1, 1, {0, 0}, 2), kEnd});
  EXPECT_EQ(AppendDevicePath(Dp(good), Dp(bad)), nullptr);
  EXPECT_EQ(AppendDevicePath(Dp(bad), Dp(good)), nullptr);
  EXPECT_EQ(DuplicateDevicePath(Dp(bad)), nullptr);
  EXPECT_EQ(AppendDevicePathNode(Dp(good), Dp(Node(1, 1, {}, 3))), nullptr);
  uefi_.FailAllocations(true);
  EXPECT_EQ(AppendDevicePath(Dp(good), Dp(good)), nullptr);
  EXPECT_EQ(AppendDevicePathNode(Dp(good), Dp(kAcpi)), nullptr);
  EXPECT_EQ(CreateDeviceNode(1, 1, 8), nullptr);
}

TEST_F(DevicePathLib, CreatedNodesAndNodeAccessors) {
  EFI_DEVICE_PATH_PROTOCOL* node = CreateDeviceNode(MESSAGING_DEVICE_PATH, MSG_I2C_DP, 12);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(Contents(node, 12), Node(MESSAGING_DEVICE_PATH, MSG_I2C_DP, Bytes(8, 0)));
  EXPECT_EQ(uefi_.LivePool().at(node).type, EfiBootServicesData);
  FreePool(node);
  EXPECT_EQ(CreateDeviceNode(1, 1, 3), nullptr);

  const Bytes path = Path({kPci, kEndInstance, kEnd});
  auto* second = NextDevicePathNode(Dp(path));
  EXPECT_EQ(reinterpret_cast<const UINT8*>(second), path.data() + 6);
  EXPECT_TRUE(IsDevicePathEndInstance(second));
  EXPECT_TRUE(IsDevicePathEndType(second));
  EXPECT_FALSE(IsDevicePathEnd(second));
  EXPECT_TRUE(IsDevicePathEnd(NextDevicePathNode(second)));

  UINT8 storage[9] = {};
  SetDevicePathEndNode(storage + 1);  // nodes are packed: any address
  EXPECT_EQ(Bytes(storage + 1, storage + 5), kEnd);
  EXPECT_EQ(SetDevicePathNodeLength(storage + 1, 0x1234), 0x1234);
  EXPECT_EQ(DevicePathNodeLength(storage + 1), 0x1234u);
}

TEST_F(DevicePathLib, PathOfAHandle) {
  const Bytes path = Path({kPci, kEnd});
  auto* handle = reinterpret_cast<EFI_HANDLE>(0x40);
  uefi_.AddHandleProtocol(handle, gEfiDevicePathProtocolGuid, const_cast<UINT8*>(path.data()));
  EXPECT_EQ(DevicePathFromHandle(handle), Dp(path));
  EXPECT_EQ(DevicePathFromHandle(reinterpret_cast<EFI_HANDLE>(0x50)), nullptr);
}

}  // namespace
