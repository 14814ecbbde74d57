// I/O-manager bridges: request packets, devices, links and the stubs.
#include "files_fixture.h"
#include "kernel/files/io.h"

using IoBridge = FilesTest;

TEST_F(IoBridge, RequestPacketsAndDevicesLiveInTheGuestHeap) {
    gmemset(kHeapStart, 0xAB, 0x10000);
    const uint32_t irp = call(bridge_IoAllocateIrp, {2, 0});
    ASSERT_NE(irp, 0u);
    EXPECT_TRUE(bytes_equal(irp, 0, 104));
    EXPECT_EQ(call(bridge_IoFreeIrp, {irp}), 0u);
    EXPECT_EQ(call(bridge_IoAllocateIrp, {0x10000000u, 0}), 0u) << "an impossible size is refused";

    const uint32_t out = gnew(4);
    EXPECT_EQ(call(bridge_IoCreateDevice, {0x1234, 0, 0, 7, 0, out}), 0u);
    const uint32_t dev = ld32(out);
    EXPECT_EQ(ld16(dev + 2), 56u);
    EXPECT_EQ(ld32(dev + 4), 1u);
    EXPECT_EQ(ld32(dev + 8), 0x1234u);
    EXPECT_EQ(ld32(dev + 24), 0u);
    EXPECT_EQ(ld8(dev + 28), 7u);
    EXPECT_EQ(ld8(dev + 29), 1u);
    EXPECT_EQ(call(bridge_IoCreateDevice, {0x1234, 16, 0, 0x107, 0, out}), 0u);
    EXPECT_EQ(ld32(ld32(out) + 24), ld32(out) + 56);
    EXPECT_EQ(ld8(ld32(out) + 28), 7u);
    EXPECT_EQ(call(bridge_IoDeleteDevice, {ld32(out)}), 0u);
    EXPECT_EQ(call(bridge_IoCreateDevice, {0, 0, 0, 0, 0, 0}), STATUS_INVALID_PARAMETER);
    g_heap_next = static_cast<uint32_t>(kRam);
    EXPECT_EQ(call(bridge_IoCreateDevice, {0, 0x100000, 0, 0, 0, out}), STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(IoBridge, LinksThroughTheBridgesReachTheTranslation) {
    EXPECT_EQ(call(bridge_IoCreateSymbolicLink,
                   {gstring("\\??\\U:"), gstring("\\Device\\Harddisk0\\Partition1\\UDATA\\4d530004")}),
              0u);
    EXPECT_EQ(translate("U:\\x"), save_ + "/UDATA/4d530004/x");
    EXPECT_EQ(call(bridge_IoCreateSymbolicLink, {gstring("\\??\\U:"), 0}), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(call(bridge_IoDeleteSymbolicLink, {gstring("\\??\\U:")}), 0u);
    EXPECT_EQ(translate("U:\\x"), save_ + "/UserData/x");
    EXPECT_EQ(call(bridge_IoCreateSymbolicLink, {0, 0}), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(call(bridge_IoDeleteSymbolicLink, {0}), STATUS_INVALID_PARAMETER);
    // A name whose characters are not guest memory is an empty name.
    const uint32_t s = gnew(8);
    st16(s, 6);
    st16(s + 2, 7);
    st32(s + 4, 0x100);
    EXPECT_EQ(call(bridge_IoCreateSymbolicLink, {s, 0}), STATUS_INVALID_PARAMETER);

    const uint32_t h = gnew(4);
    EXPECT_EQ(call(bridge_NtOpenSymbolicLinkObject, {h, 0}), 0u);
    EXPECT_EQ(ld32(h), 0xDEAD0001u);
    EXPECT_EQ(call(bridge_NtOpenSymbolicLinkObject, {0, 0}), 0u);
}

TEST_F(IoBridge, IoCreateFileOpensLikeNtOpenFile) {
    write_file(game_ + "/a.bin", "x");
    const uint32_t out = gnew(4), io = gnew(8);
    EXPECT_EQ(call(bridge_IoCreateFile, {out, 0x80000000u, goa("D:\\A.BIN"), io, 0, 0, 0, 1, 0x20, 0}), 0u);
    EXPECT_TRUE(kernel_handle_is_token(ld32(out)));
    EXPECT_EQ(ld32(io + 4), 1u);
    close(ld32(out));
    EXPECT_EQ(call(bridge_NtOpenFile, {out, 0x80000000u, goa("D:\\none"), io, 0, 0x20}), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(IoBridge, RequestsCompleteWithoutADriver) {
    const uint32_t io = gnew(8), irp = gnew(64), returned = gnew(4);
    words(io, {0x11111111u, 0x22222222u});
    EXPECT_EQ(call(bridge_IoBuildSynchronousFsdRequest, {3, 0, 0, 512, 0, 0, io}), 0u);
    EXPECT_EQ(ld32(io), 0u);
    EXPECT_EQ(ld32(io + 4), 0u);
    words(io, {1, 1});
    EXPECT_EQ(call(bridge_IoBuildDeviceIoControlRequest, {0x70000, 0, 0, 0, 0, 0, 0, 0, io}), 0u);
    EXPECT_EQ(ld32(io), 0u);
    st32(returned, 99);
    EXPECT_EQ(call(bridge_IoSynchronousDeviceIoControlRequest, {0x70000, 0, 0, 0, 0, 0, returned, 0}), 0u);
    EXPECT_EQ(ld32(returned), 0u);
    gmemset(irp, 0xFF, 64);
    EXPECT_EQ(call(bridge_IoInitializeIrp, {irp, 40, 1}), 0u);
    EXPECT_TRUE(bytes_equal(irp, 0, 40));
    EXPECT_EQ(ld8(irp + 40), 0xFFu);
    EXPECT_EQ(call(bridge_IoInvalidDeviceRequest, {0, 0}), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(call(bridge_IoBuildAsynchronousFsdRequest, {0, 0, 0, 0, 0, 0, 0}), 0u);
    EXPECT_EQ(call(bridge_IoQueryFileInformation, {0, 0, 0, 0, 0}), STATUS_INVALID_PARAMETER);
    g_cpu.eax = 0x5A5A5A5Au;
    g_cpu.esp = kArgs;
    bridge_IoSetShareAccess();
    EXPECT_EQ(g_cpu.eax, 0x5A5A5A5Au);
    g_cpu.ecx = 0;
    g_cpu.edx = irp;
    bridge_IofCallDriver();
    EXPECT_EQ(g_cpu.eax, 0u);
}
