// Vulkan module: the swapchain on the window's Vulkan surface.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backends/vulkan/vk_state.h"
#include "runtime/env.h"

namespace qvk {

namespace {

enum class Vsync { kDefault, kOff, kFifo };

Vsync vsync_choice() {
    const char* v = env_text("QSG_VSYNC");
    if (v && *v) {
        if (!strcmp(v, "on") || !strcmp(v, "fifo")) return Vsync::kFifo;
        if (!strcmp(v, "off") || !strcmp(v, "0") || !strcmp(v, "immediate")) return Vsync::kOff;
        return Vsync::kDefault;
    }
    if (!env_on_unless_zero("MIREL_PRESENT_VSYNC")) return Vsync::kOff;
    return Vsync::kDefault;
}

const char* mode_name(VkPresentModeKHR mode) {
    switch (mode) {
        case VK_PRESENT_MODE_IMMEDIATE_KHR: return "immediate (sem vsync)";
        case VK_PRESENT_MODE_MAILBOX_KHR: return "mailbox (vsync sem fila)";
        case VK_PRESENT_MODE_FIFO_KHR: return "fifo (vsync)";
        case VK_PRESENT_MODE_FIFO_RELAXED_KHR: return "fifo relaxed";
        default: return "?";
    }
}

}  // namespace

int swap_create() {
    SwapState& sw = s_swap;
    if (!sw.surface || !sw.has_ext || !s_dev) return 0;

    VkSurfaceCapabilitiesKHR caps;
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s_phys, sw.surface, &caps) != VK_SUCCESS)
        return 0;
    VkSurfaceFormatKHR formats[64];
    uint32_t nfmt = 64;
    VkResult r = vkGetPhysicalDeviceSurfaceFormatsKHR(s_phys, sw.surface, &nfmt, formats);
    if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || nfmt == 0) return 0;
    VkPresentModeKHR modes[16];
    uint32_t nmode = 16;
    r = vkGetPhysicalDeviceSurfacePresentModesKHR(s_phys, sw.surface, &nmode, modes);
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) return 0;

    if (!(caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT)) {
        fprintf(stderr, "[VK] a janela nao aceita copia para o swapchain\n");
        return 0;
    }

    int pick = -1;
    for (uint32_t i = 0; i < nfmt && pick < 0; i++)
        if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM) pick = int(i);
    for (uint32_t i = 0; i < nfmt && pick < 0; i++)
        if (formats[i].format == VK_FORMAT_R8G8B8A8_UNORM ||
            formats[i].format == VK_FORMAT_A8B8G8R8_UNORM_PACK32)
            pick = int(i);
    if (pick < 0) {
        fprintf(stderr, "[VK] a janela so oferece formatos sRGB/HDR (primeiro: %d)\n",
                int(formats[0].format));
        return 0;
    }
    const VkSurfaceFormatKHR fmt = formats[pick];
    VkFormatProperties fp;
    vkGetPhysicalDeviceFormatProperties(s_phys, fmt.format, &fp);
    if (!(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_DST_BIT)) return 0;

    auto offered = [&](VkPresentModeKHR m) {
        for (uint32_t i = 0; i < nmode; i++)
            if (modes[i] == m) return true;
        return false;
    };
    VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
    switch (vsync_choice()) {
        case Vsync::kOff:
            if (offered(VK_PRESENT_MODE_IMMEDIATE_KHR)) mode = VK_PRESENT_MODE_IMMEDIATE_KHR;
            else if (offered(VK_PRESENT_MODE_MAILBOX_KHR)) mode = VK_PRESENT_MODE_MAILBOX_KHR;
            break;
        case Vsync::kFifo:
            break;
        case Vsync::kDefault:
            if (offered(VK_PRESENT_MODE_MAILBOX_KHR)) mode = VK_PRESENT_MODE_MAILBOX_KHR;
            break;
    }

    VkExtent2D ext = caps.currentExtent;
    if (ext.width == 0xFFFFFFFFu) {
        int w = 0, h = 0;
        if (g_prog.xbox_FramebufferWindowVkDrawableSize)
            g_prog.xbox_FramebufferWindowVkDrawableSize(&w, &h);
        if (w < 1 || h < 1) {
            w = 640;
            h = 480;
        }
        ext = {uint32_t(w), uint32_t(h)};
    }
    if (ext.width < caps.minImageExtent.width) ext.width = caps.minImageExtent.width;
    if (ext.height < caps.minImageExtent.height) ext.height = caps.minImageExtent.height;
    if (caps.maxImageExtent.width && ext.width > caps.maxImageExtent.width)
        ext.width = caps.maxImageExtent.width;
    if (caps.maxImageExtent.height && ext.height > caps.maxImageExtent.height)
        ext.height = caps.maxImageExtent.height;
    if (ext.width == 0 || ext.height == 0) return 0;

    uint32_t count = caps.minImageCount + 1;
    if (caps.maxImageCount && count > caps.maxImageCount) count = caps.maxImageCount;
    VkImageUsageFlags usage =
        VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    const bool shot = env_set("QSG_VK_SHOT_SWAP") &&
                      (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
    if (shot) usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    if (!(caps.supportedCompositeAlpha & alpha)) {
        alpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR)
                    ? VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR
                    : VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
    }

    VkSwapchainKHR old = sw.chain;
    VkSwapchainCreateInfoKHR ci = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    ci.surface = sw.surface;
    ci.minImageCount = count;
    ci.imageFormat = fmt.format;
    ci.imageColorSpace = fmt.colorSpace;
    ci.imageExtent = ext;
    ci.imageArrayLayers = 1;
    ci.imageUsage = usage;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = alpha;
    ci.presentMode = mode;
    ci.clipped = VK_TRUE;
    ci.oldSwapchain = old;
    VkSwapchainKHR chain = VK_NULL_HANDLE;
    r = vkCreateSwapchainKHR(s_dev, &ci, nullptr, &chain);
    if (old) vkDestroySwapchainKHR(s_dev, old, nullptr);
    const bool had_same = sw.width == ext.width && sw.height == ext.height && sw.mode == mode;
    sw.chain = VK_NULL_HANDLE;
    sw.active = 0;
    sw.count = 0;
    if (r != VK_SUCCESS) {
        fprintf(stderr, "[VK] vkCreateSwapchainKHR falhou (%d)\n", int(r));
        return 0;
    }
    uint32_t n = 0;
    r = vkGetSwapchainImagesKHR(s_dev, chain, &n, nullptr);
    if (r != VK_SUCCESS || n == 0 || n > 8) {
        if (r != VK_SUCCESS || n == 0)
            fprintf(stderr, "[VK] swapchain com imagens demais ou sem imagens (%d)\n", int(r));
        vkDestroySwapchainKHR(s_dev, chain, nullptr);
        return 0;
    }
    r = vkGetSwapchainImagesKHR(s_dev, chain, &n, sw.images);
    if (r != VK_SUCCESS) {
        fprintf(stderr, "[VK] swapchain com imagens demais ou sem imagens (%d)\n", int(r));
        vkDestroySwapchainKHR(s_dev, chain, nullptr);
        return 0;
    }
    if (!had_same)
        fprintf(stderr, "[VK] swapchain %ux%u, %u imagens, %s\n", ext.width, ext.height, n,
                mode_name(mode));
    sw.chain = chain;
    sw.count = n;
    sw.width = ext.width;
    sw.height = ext.height;
    sw.format = fmt.format;
    sw.mode = mode;
    sw.shot = shot ? 1 : 0;
    sw.acquired = -1;
    sw.recreate = 0;
    sw.active = 1;
    return 1;
}

void swap_destroy(int with_surface) {
    if (s_dev) {
        vkDeviceWaitIdle(s_dev);
        if (s_swap.chain) vkDestroySwapchainKHR(s_dev, s_swap.chain, nullptr);
    }
    s_swap.chain = VK_NULL_HANDLE;
    s_swap.active = 0;
    s_swap.count = 0;
    s_swap.acquired = -1;
    if (with_surface) {
        if (s_swap.surface && s_inst) vkDestroySurfaceKHR(s_inst, s_swap.surface, nullptr);
        s_swap.surface = VK_NULL_HANDLE;
        window_vk_release();
    }
}

}  // namespace qvk
