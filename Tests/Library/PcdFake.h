// A PCD database behind the token-number and token-space interfaces, for
// the DXE and PEI forms of the PCD library; CheckPcdAccessors runs the same
// checks against either form once its interfaces can be found.
#pragma once

#include <gtest/gtest.h>

#include <Library/PcdLib.h>

#include <cstring>
#include <map>
#include <vector>

namespace kp::test {

inline const EFI_GUID kPcdTokenSpace = {0x7D5F1E2A, 0x3B4C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};

class PcdFake {
 public:
  PcdFake() {
    current_ = this;
    token_.Get8 = [](UINTN t) { return static_cast<UINT8>(current_->Value(t)); };
    token_.Get16 = [](UINTN t) { return static_cast<UINT16>(current_->Value(t)); };
    token_.Get32 = [](UINTN t) { return static_cast<UINT32>(current_->Value(t)); };
    token_.Get64 = [](UINTN t) { return current_->Value(t); };
    token_.GetBool = [](UINTN t) { return static_cast<BOOLEAN>(current_->Value(t) != 0); };
    token_.GetPtr = [](UINTN t) -> void* { return current_->buffers_[t].data(); };
    token_.GetSize = [](UINTN t) -> UINTN { return current_->buffers_[t].size(); };
    token_.Set8 = [](UINTN t, UINT8 v) { return current_->Set(t, v); };
    token_.Set16 = [](UINTN t, UINT16 v) { return current_->Set(t, v); };
    token_.Set32 = [](UINTN t, UINT32 v) { return current_->Set(t, v); };
    token_.Set64 = [](UINTN t, UINT64 v) { return current_->Set(t, v); };
    token_.SetBool = [](UINTN t, BOOLEAN v) { return current_->Set(t, v); };
    token_.SetPtr = [](UINTN t, UINTN* size, void* buffer) -> EFI_STATUS {
      auto& stored = current_->buffers_[t];
      if (*size > stored.size()) {
        *size = stored.size();
        return EFI_INVALID_PARAMETER;
      }
      std::memcpy(stored.data(), buffer, *size);
      return EFI_SUCCESS;
    };
    space_.Get8 = [](const EFI_GUID* g, UINTN t) { return static_cast<UINT8>(current_->ValueEx(g, t)); };
    space_.Get16 = [](const EFI_GUID* g, UINTN t) { return static_cast<UINT16>(current_->ValueEx(g, t)); };
    space_.Get32 = [](const EFI_GUID* g, UINTN t) { return static_cast<UINT32>(current_->ValueEx(g, t)); };
    space_.Get64 = [](const EFI_GUID* g, UINTN t) { return current_->ValueEx(g, t); };
    space_.GetBool = [](const EFI_GUID* g, UINTN t) { return static_cast<BOOLEAN>(current_->ValueEx(g, t) != 0); };
    space_.GetPtr = [](const EFI_GUID* g, UINTN t) -> void* { return InSpace(g) ? current_->buffers_[t].data() : nullptr; };
    space_.GetSize = [](const EFI_GUID* g, UINTN t) -> UINTN { return InSpace(g) ? current_->buffers_[t].size() : 0; };
    space_.Set8 = [](const EFI_GUID* g, UINTN t, UINT8 v) { return InSpace(g) ? current_->Set(t, v) : EFI_NOT_FOUND; };
    space_.Set16 = [](const EFI_GUID* g, UINTN t, UINT16 v) { return InSpace(g) ? current_->Set(t, v) : EFI_NOT_FOUND; };
    space_.Set32 = [](const EFI_GUID* g, UINTN t, UINT32 v) { return InSpace(g) ? current_->Set(t, v) : EFI_NOT_FOUND; };
    space_.Set64 = [](const EFI_GUID* g, UINTN t, UINT64 v) { return InSpace(g) ? current_->Set(t, v) : EFI_NOT_FOUND; };
    space_.SetBool = [](const EFI_GUID* g, UINTN t, BOOLEAN v) { return InSpace(g) ? current_->Set(t, v) : EFI_NOT_FOUND; };
    space_.SetPtr = [](const EFI_GUID* g, UINTN t, UINTN* size, void* buffer) {
      return InSpace(g) ? current_->token_.SetPtr(t, size, buffer) : EFI_NOT_FOUND;
    };
  }
  ~PcdFake() { current_ = nullptr; }
  PcdFake(const PcdFake&) = delete;
  PcdFake& operator=(const PcdFake&) = delete;

  PCD_PROTOCOL* TokenInterface() { return &token_; }
  EFI_PCD_PROTOCOL* TokenSpaceInterface() { return &space_; }

  void Define(UINTN token, UINT64 value) { values_[token] = value; }
  void DefineBuffer(UINTN token, std::vector<UINT8> bytes) { buffers_[token] = std::move(bytes); }
  UINT64 Stored(UINTN token) const { return values_.at(token); }
  const std::vector<UINT8>& StoredBuffer(UINTN token) const { return buffers_.at(token); }

 private:
  static bool InSpace(const EFI_GUID* guid) { return std::memcmp(guid, &kPcdTokenSpace, sizeof *guid) == 0; }
  UINT64 Value(UINTN token) const {
    auto it = values_.find(token);
    return it == values_.end() ? 0 : it->second;
  }
  UINT64 ValueEx(const EFI_GUID* guid, UINTN token) const { return InSpace(guid) ? Value(token) : 0; }
  EFI_STATUS Set(UINTN token, UINT64 value) {
    auto it = values_.find(token);
    if (it == values_.end()) return EFI_NOT_FOUND;
    it->second = value;
    return EFI_SUCCESS;
  }

  static inline PcdFake* current_ = nullptr;
  PCD_PROTOCOL token_{};
  EFI_PCD_PROTOCOL space_{};
  std::map<UINTN, UINT64> values_;
  std::map<UINTN, std::vector<UINT8>> buffers_;
};

// Runs through every accessor of the PCD library against `pcd`.
inline void CheckPcdAccessors(PcdFake& pcd) {
  pcd.Define(41, 0x1122334455667788ull);
  pcd.Define(7, 1);
  pcd.DefineBuffer(9, {1, 2, 3, 4});

  EXPECT_EQ(LibPcdGet8(41), 0x88);
  EXPECT_EQ(LibPcdGet16(41), 0x7788);
  EXPECT_EQ(LibPcdGet32(41), 0x55667788u);
  EXPECT_EQ(LibPcdGet64(41), 0x1122334455667788ull);
  EXPECT_TRUE(LibPcdGetBool(7));
  EXPECT_EQ(LibPcdGetSize(9), 4u);
  EXPECT_EQ(static_cast<UINT8*>(LibPcdGetPtr(9))[2], 3);

  EXPECT_EQ(LibPcdSet8S(41, 0x12), RETURN_SUCCESS);
  EXPECT_EQ(pcd.Stored(41), 0x12u);
  EXPECT_EQ(LibPcdSet16S(41, 0x1234), RETURN_SUCCESS);
  EXPECT_EQ(LibPcdSet32S(41, 0x12345678), RETURN_SUCCESS);
  EXPECT_EQ(LibPcdSet64S(41, 0x123456789ull), RETURN_SUCCESS);
  EXPECT_EQ(pcd.Stored(41), 0x123456789ull);
  EXPECT_EQ(LibPcdSetBoolS(7, FALSE), RETURN_SUCCESS);
  EXPECT_EQ(pcd.Stored(7), 0u);
  EXPECT_EQ(LibPcdSet32S(99, 1), RETURN_NOT_FOUND);

  const UINT8 bytes[] = {9, 8, 7};
  UINTN size = sizeof bytes;
  EXPECT_EQ(LibPcdSetPtrS(9, &size, bytes), RETURN_SUCCESS);
  EXPECT_EQ(pcd.StoredBuffer(9), (std::vector<UINT8>{9, 8, 7, 4}));
  size = 6;
  EXPECT_EQ(LibPcdSetPtrS(9, &size, bytes), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(size, 4u);

  const EFI_GUID other = {0x1, 0x2, 0x3, {}};
  EXPECT_EQ(LibPcdGetEx64(&kPcdTokenSpace, 41), 0x123456789ull);
  EXPECT_EQ(LibPcdGetEx32(&kPcdTokenSpace, 41), 0x23456789u);
  EXPECT_EQ(LibPcdGetEx16(&kPcdTokenSpace, 41), 0x6789);
  EXPECT_EQ(LibPcdGetEx8(&kPcdTokenSpace, 41), 0x89);
  EXPECT_EQ(LibPcdGetEx32(&other, 41), 0u);
  EXPECT_EQ(LibPcdGetExSize(&kPcdTokenSpace, 9), 4u);
  EXPECT_EQ(static_cast<UINT8*>(LibPcdGetExPtr(&kPcdTokenSpace, 9))[0], 9);
  EXPECT_EQ(LibPcdSetEx8S(&kPcdTokenSpace, 7, 1), RETURN_SUCCESS);
  EXPECT_TRUE(LibPcdGetExBool(&kPcdTokenSpace, 7));
  EXPECT_EQ(LibPcdSetEx16S(&kPcdTokenSpace, 41, 2), RETURN_SUCCESS);
  EXPECT_EQ(LibPcdSetEx32S(&kPcdTokenSpace, 41, 3), RETURN_SUCCESS);
  EXPECT_EQ(LibPcdSetEx64S(&kPcdTokenSpace, 41, 4), RETURN_SUCCESS);
  EXPECT_EQ(pcd.Stored(41), 4u);
  EXPECT_EQ(LibPcdSetExBoolS(&other, 7, TRUE), RETURN_NOT_FOUND);
  size = 1;
  EXPECT_EQ(LibPcdSetExPtrS(&kPcdTokenSpace, 9, &size, bytes + 2), RETURN_SUCCESS);
  EXPECT_EQ(pcd.StoredBuffer(9).front(), 7);
}

}  // namespace kp::test
