// The image boot services through the boot-services table: LoadImage of a
// buffer (an image of this firmware, and bytes that are none), StartImage
// with what Exit hands back, Exit and UnloadImage of images in each state.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/HostFile.h"
#include "Core/Memory.h"
#include "Core/ImageLoader.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"
#include "Core/Variables.h"
#include "Support/TestPlatform.h"

namespace vboard {
namespace {

// Carrying this protocol is what counts as being an image here: IsImageHandle and ImageHandles
// both go by it. The two GUIDs are not const because the boot services take a plain EFI_GUID
// pointer.
EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
// Installed with a null interface on a handle of its own, it gives the tests a valid handle that
// is no image's.
EFI_GUID kOtherGuid = {0x0E5A7C31, 0x4B2D, 0x4F60, {0x8A, 0x17, 0x93, 0xC4, 0x5E, 0x21, 0x6D, 0x08}};

// Hands out a fresh copy of the image file the loader itself would use for the name, so a case may
// patch or cut the bytes freely.
std::vector<std::uint8_t> ImageBytes(const std::string& name) {
  return ReadRegularFile(ImageLoader::PathOf(name), "image " + name);
}

// The order of the members matters: parent's initializer runs StartedImage, which needs platform
// already constructed. googletest builds the fixture anew for each test, so handle counts and
// trace events start over too.
class ImageServices : public ::testing::Test {
 protected:
  test::TestPlatform platform;
  EFI_BOOT_SERVICES* bs = platform.bs();
  // The caller: an image as a boot manager or a shell would be, started.
  EFI_HANDLE parent = StartedImage();

  // Goes through the loader directly, because the LoadImage service wants a parent image and this
  // one is to be the first parent. The check is an EXPECT since an ASSERT cannot be used in a
  // function that returns a value.
  EFI_HANDLE StartedImage() {
    auto& image = platform->Images().Load("LoaderProbe", ImageKind::DxeDriver);
    EXPECT_EQ(platform->Images().Start(image), EFI_SUCCESS);
    return image.handle;
  }

  // With no device path given, the buffer is the only source of the image. The cast is there
  // because the service's parameter is not const.
  EFI_STATUS LoadBytes(const std::vector<std::uint8_t>& bytes, EFI_HANDLE* handle) {
    return bs->LoadImage(FALSE, parent, nullptr, const_cast<std::uint8_t*>(bytes.data()), bytes.size(), handle);
  }
  bool IsImageHandle(EFI_HANDLE handle) {
    void* interface = nullptr;
    return bs->HandleProtocol(handle, &kLoadedImageGuid, &interface) == EFI_SUCCESS;
  }
  // Tests compare two counts rather than expect an absolute one, since parent is among the
  // handles. The handle array comes from the pool and is freed here; a failed lookup counts as
  // zero.
  std::size_t ImageHandles() {
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    if (bs->LocateHandleBuffer(ByProtocol, &kLoadedImageGuid, nullptr, &count, &handles) != EFI_SUCCESS) return 0;
    bs->FreePool(handles);
    return count;
  }
};

// The bytes come from a function, so image files are read when the test runs and not during static
// initialization. The name becomes part of the test's name, where googletest takes only letters,
// digits and underscores.
struct BufferCase {
  const char* name;
  std::vector<std::uint8_t> (*bytes)();
  EFI_STATUS expected;
};

// In an ELF header e_machine follows the 16 identification bytes and the 2-byte e_type, so it lies
// at offset 18. Nothing else is changed, which leaves the machine as the one reason to refuse.
std::vector<std::uint8_t> OtherMachine() {
  auto bytes = ImageBytes("ExitProbe");
  std::uint16_t machine = EM_RISCV;
  std::memcpy(bytes.data() + EI_NIDENT + 2, &machine, 2);
  return bytes;
}

// Two kinds of refusal are told apart: EFI_UNSUPPORTED for a recognizable image that this loader
// does not take, EFI_LOAD_ERROR for bytes that are cut short or no image at all.
const BufferCase kBuffers[] = {
    {"an_application_of_this_firmware", [] { return ImageBytes("ExitProbe"); }, EFI_SUCCESS},
    {"a_driver_of_this_firmware", [] { return ImageBytes("LoaderProbe"); }, EFI_SUCCESS},
    {"a_pe32_image", [] {
       std::vector<std::uint8_t> bytes(512, 0);
       bytes[0] = 'M';
       bytes[1] = 'Z';
       return bytes;
     }, EFI_UNSUPPORTED},
    {"an_object_of_another_machine", OtherMachine, EFI_UNSUPPORTED},
    {"a_pei_module", [] { return ImageBytes("SpiNvStorePei"); }, EFI_UNSUPPORTED},
    {"a_truncated_image", [] {
       auto bytes = ImageBytes("ExitProbe");
       // 200 bytes hold the whole ELF header, 64 bytes at most, but not all that it refers to.
       bytes.resize(200);
       return bytes;
     }, EFI_LOAD_ERROR},
    {"an_elf_header_alone", [] {
       auto bytes = ImageBytes("ExitProbe");
       // 17 bytes: the identification is complete and the magic matches, but the buffer ends
       // before e_machine at offset 18, so the length has to be checked before that field is read.
       bytes.resize(EI_NIDENT + 1);
       return bytes;
     }, EFI_LOAD_ERROR},
    {"text", [] {
       std::string text = "not an image at all";
       return std::vector<std::uint8_t>(text.begin(), text.end());
     }, EFI_LOAD_ERROR},
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class LoadImageOfABuffer : public ImageServices, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(LoadImageOfABuffer, GivesAnImageHandleOnlyForAnImageOfThisFirmware) {
  const auto& c = GetParam();
  auto bytes = c.bytes();
  std::size_t before = ImageHandles();
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(LoadBytes(bytes, &handle), c.expected);
  if (c.expected == EFI_SUCCESS) {
    ASSERT_TRUE(IsImageHandle(handle));
    EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
    ASSERT_EQ(bs->HandleProtocol(handle, &kLoadedImageGuid, reinterpret_cast<void**>(&loaded)), EFI_SUCCESS);
    EXPECT_EQ(loaded->ParentHandle, parent);
    EXPECT_EQ(ImageHandles(), before + 1);
  } else {
    EXPECT_EQ(ImageHandles(), before);
    // A refusal leaves exactly one trace event, and it carries the same status the caller got.
    auto refused = platform->Tracer().Find("loader", "refused");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]->U("status"), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Buffers, LoadImageOfABuffer, ::testing::ValuesIn(kBuffers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageServices, LoadImageRefusesMissingOrInvalidArguments) {
  auto bytes = ImageBytes("ExitProbe");
  auto* buffer = bytes.data();
  EFI_HANDLE other = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&other, &kOtherGuid, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  EFI_HANDLE handle = nullptr;
  // Each call spoils one thing and keeps the rest valid: no place for the handle, no parent, a
  // parent that is no image. Then come the sources: neither buffer nor device path is
  // EFI_NOT_FOUND, while a buffer of size 0 is a failed load.
  EXPECT_EQ(bs->LoadImage(FALSE, parent, nullptr, buffer, bytes.size(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LoadImage(FALSE, nullptr, nullptr, buffer, bytes.size(), &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LoadImage(FALSE, other, nullptr, buffer, bytes.size(), &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LoadImage(FALSE, parent, nullptr, nullptr, 0, &handle), EFI_NOT_FOUND);
  EXPECT_EQ(bs->LoadImage(FALSE, parent, nullptr, buffer, 0, &handle), EFI_LOAD_ERROR);
}

// The options text tells the probe how to end, and status is what StartImage must then return,
// whether the probe returned or called Exit. An empty exitData means that none is handed back.
struct StartCase {
  const char* name;
  std::u16string options;
  EFI_STATUS status;
  std::u16string exitData;
};

const StartCase kStarts[] = {
    {"returns", u"", EFI_SUCCESS, u""},
    {"returns_an_error", u"return-error", EFI_DEVICE_ERROR, u""},
    {"exits_with_an_error_and_data", u"exit-error", EFI_ABORTED, u"probe gave up"},
    {"exits_with_success", u"exit-success", EFI_SUCCESS, u""},
    // Exit names an image that is not the running one: refused, and the
    // application returns what Exit said.
    {"exits_naming_its_parent", u"exit-parent", EFI_INVALID_PARAMETER, u""},
    {"starts_itself_again", u"start-self", EFI_INVALID_PARAMETER, u""},
    // Started, and without an Unload member.
    {"unloads_itself", u"unload-self", EFI_UNSUPPORTED, u""},
};

class StartImageOfAnApplication : public ImageServices, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartImageOfAnApplication, ReturnsTheStatusAndExitDataAndUnloadsIt) {
  const auto& c = GetParam();
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(LoadBytes(ImageBytes("ExitProbe"), &handle), EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  ASSERT_EQ(bs->HandleProtocol(handle, &kLoadedImageGuid, reinterpret_cast<void**>(&loaded)), EFI_SUCCESS);
  // A copy, since the parameter is const and LoadOptions is not; it must live until StartImage
  // returns.
  std::u16string options = c.options;
  if (!options.empty()) {
    loaded->LoadOptions = options.data();
    // The size is in bytes and includes the terminator: "exit-error" has 10 characters, so (10 +
    // 1) * 2 = 22.
    loaded->LoadOptionsSize = static_cast<UINT32>((options.size() + 1) * sizeof(CHAR16));
  }
  // Both start with junk, so the null and zero expected without exit data must have been written
  // by StartImage.
  UINTN size = 12345;
  CHAR16* data = reinterpret_cast<CHAR16*>(1);
  // The application is gone once this returns, so loaded must not be used below.
  EXPECT_EQ(bs->StartImage(handle, &size, &data), c.status);
  if (c.exitData.empty()) {
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
  } else {
    ASSERT_NE(data, nullptr);
    // Bytes with the terminator again: "probe gave up" has 13 characters, which makes 28.
    EXPECT_EQ(size, (c.exitData.size() + 1) * sizeof(CHAR16));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data)), c.exitData);
    // The exit data belongs to the caller, who frees it to the pool.
    EXPECT_EQ(bs->FreePool(data), EFI_SUCCESS);
  }
  // An application is unloaded when it returns: its handle is no image's.
  EXPECT_FALSE(IsImageHandle(handle));
  EXPECT_EQ(bs->StartImage(handle, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->UnloadImage(handle), EFI_INVALID_PARAMETER);
}

INSTANTIATE_TEST_SUITE_P(Starts, StartImageOfAnApplication, ::testing::ValuesIn(kStarts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageServices, ExitDataNobodyAsksForGoesBackToThePool) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(LoadBytes(ImageBytes("ExitProbe"), &handle), EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  ASSERT_EQ(bs->HandleProtocol(handle, &kLoadedImageGuid, reinterpret_cast<void**>(&loaded)), EFI_SUCCESS);
  std::u16string options = u"exit-error";
  loaded->LoadOptions = options.data();
  loaded->LoadOptionsSize = static_cast<UINT32>((options.size() + 1) * sizeof(CHAR16));
  // Counted after the load, so the comparison below covers only what StartImage leaves behind.
  std::size_t live = platform->Mem().LivePoolAllocations();
  EXPECT_EQ(bs->StartImage(handle, nullptr, nullptr), EFI_ABORTED);
  auto exits = platform->Tracer().Find("loader", "exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0]->S("data"), "probe gave up");
  // The probe allocated the data; nobody took it, so the platform freed it.
  EXPECT_EQ(platform->Mem().LivePoolAllocations(), live);
}

TEST_F(ImageServices, ImagesNotStartedAreUnloadedByExitOrUnloadImage) {
  auto bytes = ImageBytes("ExitProbe");
  EFI_HANDLE exited = nullptr, unloaded = nullptr, other = nullptr;
  ASSERT_EQ(LoadBytes(bytes, &exited), EFI_SUCCESS);
  ASSERT_EQ(LoadBytes(bytes, &unloaded), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallProtocolInterface(&other, &kOtherGuid, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  // For an image that was never started, Exit acts as an unload and comes back to its caller.
  EXPECT_EQ(bs->Exit(exited, EFI_ABORTED, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(bs->UnloadImage(unloaded), EFI_SUCCESS);
  for (EFI_HANDLE handle : {exited, unloaded}) {
    EXPECT_FALSE(IsImageHandle(handle));
    EXPECT_EQ(bs->StartImage(handle, nullptr, nullptr), EFI_INVALID_PARAMETER);
  }
  // Handles that are no image's.
  for (EFI_HANDLE handle : {other, static_cast<EFI_HANDLE>(nullptr)}) {
    EXPECT_EQ(bs->StartImage(handle, nullptr, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->Exit(handle, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->UnloadImage(handle), EFI_INVALID_PARAMETER);
  }
}

TEST_F(ImageServices, ADriverThatStartsStaysLoaded) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(LoadBytes(ImageBytes("LoaderProbe"), &handle), EFI_SUCCESS);
  EXPECT_EQ(bs->StartImage(handle, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(IsImageHandle(handle));
  // Started: no second start, and no Exit from outside its entry point.
  EXPECT_EQ(bs->StartImage(handle, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->Exit(handle, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER);
  // Not EFI_INVALID_PARAMETER, as for a foreign handle: this one is still an image's, it just
  // cannot be unloaded, and the refusal must leave it in place.
  EXPECT_EQ(bs->UnloadImage(handle), EFI_UNSUPPORTED);
  EXPECT_TRUE(IsImageHandle(handle));
}

}  // namespace
}  // namespace vboard
