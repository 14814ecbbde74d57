// Vulkan module: start-up, device choice and shutdown.
//
// be_init creates the instance (with the window's surface extensions when
// the window was made for Vulkan), picks a physical device, creates the
// device and every object that lives as long as the module, decides how
// frames reach the window and uploads the one-texel white texture.
// be_shutdown tears all of it down so that be_init can run again on the
// same loaded copy.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backends/vulkan/vk_state.h"
#include "batch_frag.h"
#include "batch_vert.h"
#include "runtime/env.h"

namespace qvk {

namespace {

// Parses a whole non-negative decimal number; false for anything else.
bool parse_index(const char* text, uint32_t* out) {
    if (!text || !*text) return false;
    uint64_t v = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + uint32_t(*p - '0');
        if (v > 0xFFFFFFFFull) return false;
    }
    *out = uint32_t(v);
    return true;
}

struct DeviceChoice {
    VkPhysicalDevice phys;
    bool presents;
};

// Enumerates the devices, reports each and returns the chosen one (null
// when none is usable, after printing why).
bool pick_device(DeviceChoice* out) {
    VkPhysicalDevice devs[16];
    uint32_t n = 16;
    VkResult r = vkEnumeratePhysicalDevices(s_inst, &n, devs);
    if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || n == 0) {
        fprintf(stderr, "[VK] nenhuma placa com Vulkan\n");
        return false;
    }
    const bool allow_sw = env_set("QSG_VK_ALLOW_SW") || env_set("QSG_GL_ALLOW_SW");
    const char* forced_text = env_text("QSG_VK_DEVICE");
    const bool forced = forced_text && *forced_text;
    uint32_t forced_index = 0;
    const bool forced_ok = forced && parse_index(forced_text, &forced_index);

    int best = -1;
    int best_score = -1;
    bool best_presents = false;
    for (uint32_t i = 0; i < n; i++) {
        VkPhysicalDeviceProperties props;
        vkGetPhysicalDeviceProperties(devs[i], &props);
        VkQueueFamilyProperties fams[32];
        uint32_t nf = 32;
        vkGetPhysicalDeviceQueueFamilyProperties(devs[i], &nf, fams);
        bool graphics = false;
        bool presents = false;
        for (uint32_t q = 0; q < nf; q++) {
            if (!(fams[q].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
            graphics = true;
            if (s_swap.surface) {
                VkBool32 ok = VK_FALSE;
                if (vkGetPhysicalDeviceSurfaceSupportKHR(devs[i], q, s_swap.surface, &ok) ==
                        VK_SUCCESS &&
                    ok)
                    presents = true;
            }
        }
        fprintf(stderr, "[VK] placa %u: %s (%s%s)\n", i, props.deviceName,
                device_type_name(props.deviceType),
                (s_swap.surface && !presents) ? ", nao apresenta nesta janela" : "");
        if (!graphics) continue;
        if (forced) {
            if (forced_ok && forced_index == i) {
                best = int(i);
                best_presents = presents;
            }
            continue;
        }
        if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU && !allow_sw) continue;
        int score = device_score(props.deviceType, presents);
        if (score > best_score) {
            best = int(i);
            best_score = score;
            best_presents = presents;
        }
    }
    if (best < 0) {
        fprintf(stderr, "[VK] nenhuma placa acelerada utilizavel\n");
        return false;
    }
    out->phys = devs[best];
    out->presents = best_presents;
    return true;
}

bool make_render_pass(int with_depth, VkRenderPass* out) {
    VkAttachmentDescription att[2] = {};
    att[0].format = VK_FORMAT_B8G8R8A8_UNORM;
    att[0].samples = VK_SAMPLE_COUNT_1_BIT;
    att[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    att[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    att[0].initialLayout = VK_IMAGE_LAYOUT_GENERAL;
    att[0].finalLayout = VK_IMAGE_LAYOUT_GENERAL;
    att[1].format = s_depth_fmt;
    att[1].samples = VK_SAMPLE_COUNT_1_BIT;
    att[1].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    att[1].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    att[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    att[1].initialLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    att[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;

    VkAttachmentReference color_ref = {0, VK_IMAGE_LAYOUT_GENERAL};
    VkAttachmentReference depth_ref = {1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub = {};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &color_ref;
    sub.pDepthStencilAttachment = with_depth ? &depth_ref : nullptr;

    VkSubpassDependency dep = {};
    dep.srcSubpass = VK_SUBPASS_EXTERNAL;
    dep.dstSubpass = 0;
    dep.srcStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                       VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                       VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
    dep.dstStageMask = VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                       VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dep.srcAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT |
                        VK_ACCESS_TRANSFER_WRITE_BIT;
    dep.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;

    VkRenderPassCreateInfo ci = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    ci.attachmentCount = with_depth ? 2 : 1;
    ci.pAttachments = att;
    ci.subpassCount = 1;
    ci.pSubpasses = &sub;
    ci.dependencyCount = 1;
    ci.pDependencies = &dep;
    VkResult r = vkCreateRenderPass(s_dev, &ci, nullptr, out);
    if (r != VK_SUCCESS) {
        fprintf(stderr, "[VK] %s falhou (%d)\n", "vkCreateRenderPass", int(r));
        return false;
    }
    return true;
}

bool make_layouts() {
    VkDescriptorSetLayoutBinding b[5] = {};
    b[0].binding = 0;
    b[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
    b[0].descriptorCount = 1;
    b[0].stageFlags = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    for (uint32_t i = 1; i <= 4; i++) {
        b[i].binding = i;
        b[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        b[i].descriptorCount = 1;
        b[i].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    }
    VkDescriptorSetLayoutCreateInfo dci = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    dci.bindingCount = 5;
    dci.pBindings = b;
    VkResult r = vkCreateDescriptorSetLayout(s_dev, &dci, nullptr, &s_dsl);
    if (r != VK_SUCCESS) {
        fprintf(stderr, "[VK] %s falhou (%d)\n", "vkCreateDescriptorSetLayout", int(r));
        return false;
    }
    VkPipelineLayoutCreateInfo pci = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pci.setLayoutCount = 1;
    pci.pSetLayouts = &s_dsl;
    r = vkCreatePipelineLayout(s_dev, &pci, nullptr, &s_layout);
    if (r != VK_SUCCESS) {
        fprintf(stderr, "[VK] %s falhou (%d)\n", "vkCreatePipelineLayout", int(r));
        return false;
    }
    return true;
}

bool make_shader(const uint32_t* code, size_t bytes, VkShaderModule* out) {
    VkShaderModuleCreateInfo ci = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    ci.codeSize = bytes;
    ci.pCode = code;
    VkResult r = vkCreateShaderModule(s_dev, &ci, nullptr, out);
    if (r != VK_SUCCESS) {
        fprintf(stderr, "[VK] %s falhou (%d)\n", "vkCreateShaderModule", int(r));
        return false;
    }
    return true;
}

bool make_frame_sets(uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        FrameSet& f = s_sets[i];
        VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        ai.commandPool = s_pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 2;
        VkCommandBuffer cb[2];
        VkResult r = vkAllocateCommandBuffers(s_dev, &ai, cb);
        if (r != VK_SUCCESS) {
            fprintf(stderr, "[VK] %s falhou (%d)\n", "vkAllocateCommandBuffers", int(r));
            return false;
        }
        f.cmd_up = cb[0];
        f.cmd = cb[1];
        s_nsets = i + 1;  // from here on the set's objects are released by shutdown

        VkFenceCreateInfo fci = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        r = vkCreateFence(s_dev, &fci, nullptr, &f.fence);
        if (r != VK_SUCCESS) {
            fprintf(stderr, "[VK] %s falhou (%d)\n", "vkCreateFence", int(r));
            return false;
        }
        VkDescriptorPoolSize sizes[2] = {
            {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, kDescriptorSets},
            {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kDescriptorSets * 4},
        };
        VkDescriptorPoolCreateInfo pci = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
        pci.maxSets = kDescriptorSets;
        pci.poolSizeCount = 2;
        pci.pPoolSizes = sizes;
        r = vkCreateDescriptorPool(s_dev, &pci, nullptr, &f.dpool);
        if (r != VK_SUCCESS) {
            fprintf(stderr, "[VK] %s falhou (%d)\n", "vkCreateDescriptorPool", int(r));
            return false;
        }
        VkSemaphoreCreateInfo sci = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        r = vkCreateSemaphore(s_dev, &sci, nullptr, &f.sem_acquired);
        if (r == VK_SUCCESS) r = vkCreateSemaphore(s_dev, &sci, nullptr, &f.sem_done);
        if (r != VK_SUCCESS) {
            fprintf(stderr, "[VK] %s falhou (%d)\n", "vkCreateSemaphore", int(r));
            return false;
        }
        if (!buf_create(&f.vb, kVertexRingBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ||
            !buf_create(&f.vbe, kExtRingBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ||
            !buf_create(&f.ubo, kUniformRingBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT) ||
            !buf_create(&f.stage, kStagingRingBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT))
            return false;
    }
    s_set = 0;
    set_load();
    return true;
}

// Everything from the device choice on; false after a printed failure.
bool init_device() {
    DeviceChoice choice = {};
    if (!pick_device(&choice)) return false;
    s_phys = choice.phys;

    VkPhysicalDeviceProperties props;
    VkPhysicalDeviceFeatures feats;
    vkGetPhysicalDeviceProperties(s_phys, &props);
    vkGetPhysicalDeviceFeatures(s_phys, &feats);
    vkGetPhysicalDeviceMemoryProperties(s_phys, &s_memprops);

    // Queue family: the first graphics family, or with a window surface the
    // first graphics family that presents on it.
    VkQueueFamilyProperties fams[32];
    uint32_t nf = 32;
    vkGetPhysicalDeviceQueueFamilyProperties(s_phys, &nf, fams);
    int graphics = -1;
    int presenting = -1;
    for (uint32_t q = 0; q < nf; q++) {
        if (!(fams[q].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
        if (graphics < 0) graphics = int(q);
        if (s_swap.surface && presenting < 0) {
            VkBool32 ok = VK_FALSE;
            if (vkGetPhysicalDeviceSurfaceSupportKHR(s_phys, q, s_swap.surface, &ok) ==
                    VK_SUCCESS &&
                ok)
                presenting = int(q);
        }
    }
    s_qfam = uint32_t(presenting >= 0 ? presenting : graphics);
    const char* dev_ext[1];
    uint32_t n_dev_ext = 0;
    if (s_swap.surface) {
        if (presenting >= 0) {
            VkExtensionProperties exts[512];
            uint32_t ne = 512;
            VkResult r = vkEnumerateDeviceExtensionProperties(s_phys, nullptr, &ne, exts);
            if (r == VK_SUCCESS || r == VK_INCOMPLETE) {
                for (uint32_t i = 0; i < ne; i++) {
                    if (strcmp(exts[i].extensionName, VK_KHR_SWAPCHAIN_EXTENSION_NAME) == 0) {
                        dev_ext[n_dev_ext++] = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
                        s_swap.has_ext = 1;
                        break;
                    }
                }
            }
        }
        if (!s_swap.has_ext)
            fprintf(stderr, "[VK] esta placa nao apresenta na janela; usando leitura de volta\n");
    }

    s_depth_clamp = feats.depthClamp ? 1 : 0;
    VkFormatProperties fp;
    vkGetPhysicalDeviceFormatProperties(s_phys, VK_FORMAT_D24_UNORM_S8_UINT, &fp);
    s_depth_fmt = pick_depth_format(fp.optimalTilingFeatures);

    float prio = 1.0f;
    VkDeviceQueueCreateInfo qci = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qci.queueFamilyIndex = s_qfam;
    qci.queueCount = 1;
    qci.pQueuePriorities = &prio;
    VkPhysicalDeviceFeatures enable = {};
    enable.depthClamp = s_depth_clamp ? VK_TRUE : VK_FALSE;
    VkDeviceCreateInfo dci = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = n_dev_ext;
    dci.ppEnabledExtensionNames = dev_ext;
    dci.pEnabledFeatures = &enable;
    VkResult r = vkCreateDevice(s_phys, &dci, nullptr, &s_dev);
    if (r != VK_SUCCESS) {
        s_dev = VK_NULL_HANDLE;
        fprintf(stderr, "[VK] vkCreateDevice falhou (%d)\n", int(r));
        return false;
    }
    vkGetDeviceQueue(s_dev, s_qfam, 0, &s_queue);

    VkCommandPoolCreateInfo pci = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = s_qfam;
    r = vkCreateCommandPool(s_dev, &pci, nullptr, &s_pool);
    if (r != VK_SUCCESS) {
        fprintf(stderr, "[VK] %s falhou (%d)\n", "vkCreateCommandPool", int(r));
        return false;
    }
    if (!make_render_pass(0, &s_rp[0]) || !make_render_pass(1, &s_rp[1])) return false;
    if (!make_layouts()) return false;
    if (!make_shader(VS_SPV, sizeof(VS_SPV), &s_vs) || !make_shader(FS_SPV, sizeof(FS_SPV), &s_fs))
        return false;

    const uint64_t align = props.limits.minUniformBufferOffsetAlignment;
    s_ubo_step = kUniformBytes;
    if (align > 1) s_ubo_step = uint32_t((kUniformBytes + align - 1) / align * align);

    if (s_swap.surface && s_swap.has_ext) {
        if (!swap_create()) {
            fprintf(stderr, "[VK] swapchain nao subiu; usando leitura de volta\n");
            swap_destroy(1);
        }
    }
    if (!s_swap.active) {
        if (s_swap.surface) vkDestroySurfaceKHR(s_inst, s_swap.surface, nullptr);
        s_swap.surface = VK_NULL_HANDLE;
        window_vk_release();
    }
    s_async = (s_swap.active || env_is("QSG_VK_PRESENT", "async")) ? 1 : 0;

    if (!make_frame_sets(s_async ? 2 : 1)) return false;

    if (!buf_create(&s_dummy, sizeof(ExtVertex), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT)) return false;
    memset(s_dummy.map, 0, sizeof(ExtVertex));
    s_buf_cached = 1;
    if (!buf_create(&s_rb, kReadbackBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT)) return false;
    if (!img_create(&s_white, 1, 1, VK_FORMAT_B8G8R8A8_UNORM,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT))
        return false;
    frame_begin();
    const uint32_t white = 0xFFFFFFFFu;
    tex_upload(&s_white, &white, 1, 1, 1);
    frame_submit_ex(0);
    if (s_lost) return false;

    fprintf(stderr, "[VK] back end Vulkan em %s (Vulkan %u.%u.%u, depth %s%s)\n", props.deviceName,
            props.apiVersion >> 22, (props.apiVersion >> 12) & 0x3FF, props.apiVersion & 0xFFF,
            s_depth_fmt == VK_FORMAT_D24_UNORM_S8_UINT ? "D24S8" : "D32FS8",
            s_depth_clamp ? "" : ", sem depth clamp");
    const char* mode = s_swap.active ? "direta pela GPU (swapchain), quadros em voo"
                       : s_async     ? "quadros em voo, sem janela (QSG_VK_PRESENT=async)"
                                     : "leitura de volta (sem janela Vulkan)";
    fprintf(stderr, "[VK] apresentacao: %s\n", mode);
    return true;
}

}  // namespace

VkFormat pick_depth_format(VkFormatFeatureFlags d24s8_optimal_features) {
    return (d24s8_optimal_features & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)
               ? VK_FORMAT_D24_UNORM_S8_UINT
               : VK_FORMAT_D32_SFLOAT_S8_UINT;
}

int device_score(VkPhysicalDeviceType type, bool presents) {
    int rank = 0;
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_OTHER: rank = 1; break;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: rank = 3; break;
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: rank = 4; break;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: rank = 2; break;
        default: rank = 0; break;
    }
    return rank + (presents ? 10 : 0);
}

const char* device_type_name(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_OTHER: return "outro";
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return "integrada";
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return "dedicada";
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return "virtual";
        case VK_PHYSICAL_DEVICE_TYPE_CPU: return "CPU";
        default: return "?";
    }
}

float parse_res_scale(const char* value) {
    if (!value) return 1.0f;
    int v = atoi(value);
    if (v >= 240 && v <= 4320) return float(v) / 480.0f;
    return 1.0f;
}

float parse_aspect_wide(const char* value) {
    float w = 0.0f, h = 0.0f;
    if (!value || sscanf(value, "%f:%f", &w, &h) != 2 || !(w > 0.0f) || !(h > 0.0f)) return 1.0f;
    float a = (w / h) / 1.3333334f;
    if (a >= 0.99f && a <= 3.0f) return a < 1.01f ? 1.0f : a;
    return 1.0f;
}

int parse_cull_mode(const char* value) {
    if (!value) return 1;
    if (strcmp(value, "inv") == 0) return 2;
    if (value[0] == '0') return 0;
    return 1;
}

int be_init() {
    if (s_ok) return 1;
    services_bind();

    // 1. Switches.
    s_cull_mode = parse_cull_mode(env_text("QSG_VK_CULL"));
    s_stats = (env_set("QSG_VK_STATS") || env_set("QSG_GL_STATS")) ? 1 : 0;
    const char* dbg = env_text("QSG_VK_DBG");
    s_dbg = dbg ? uint32_t(strtoul(dbg, nullptr, 10)) : 0;
    ro_scale = parse_res_scale(env_text("QSG_RES"));
    ro_wide = parse_aspect_wide(env_text("QSG_ASPECT"));
    if (ro_scale != 1.0f || ro_wide != 1.0f) {
        fprintf(stderr, "[%s] imagem: %dx%d (escala %.2fx, proporcao %.3f:1)\n", "VK",
                int(lroundf(640.0f * ro_scale * ro_wide)), int(lroundf(480.0f * ro_scale)),
                double(ro_scale), double(ro_wide * 4.0f / 3.0f));
    }

    // 2. Instance, with the window's surface extensions when it has some.
    const char* exts[16];
    unsigned n_ext = 0;
    const bool readback_only = env_is("QSG_VK_PRESENT", "readback");
    if (!readback_only && g_prog.xbox_FramebufferWindowVulkan &&
        g_prog.xbox_FramebufferWindowVkExtensions && g_prog.xbox_FramebufferWindowVulkan()) {
        unsigned count = 16;
        if (g_prog.xbox_FramebufferWindowVkExtensions(exts, &count) && count <= 16) n_ext = count;
    }
    VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "qsg_mirel";
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo ici = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ici.pApplicationInfo = &app;
    ici.enabledExtensionCount = n_ext;
    ici.ppEnabledExtensionNames = n_ext ? exts : nullptr;
    VkResult r = vkCreateInstance(&ici, nullptr, &s_inst);
    if (r != VK_SUCCESS && n_ext) {
        fprintf(stderr,
                "[VK] instancia com as extensoes de janela falhou (%d); sem apresentacao direta\n",
                int(r));
        n_ext = 0;
        ici.enabledExtensionCount = 0;
        ici.ppEnabledExtensionNames = nullptr;
        r = vkCreateInstance(&ici, nullptr, &s_inst);
    }
    if (r != VK_SUCCESS) {
        s_inst = VK_NULL_HANDLE;
        fprintf(stderr, "[VK] vkCreateInstance falhou (%d): sem driver Vulkan?\n", int(r));
        return 0;
    }
    if (n_ext && g_prog.xbox_FramebufferWindowVkSurface) {
        uint64_t surface = 0;
        if (g_prog.xbox_FramebufferWindowVkSurface(reinterpret_cast<void*>(s_inst), &surface))
            s_swap.surface = reinterpret_cast<VkSurfaceKHR>(surface);
    }

    // 3-10. Device and everything that lives as long as the module.
    if (!init_device()) {
        fprintf(stderr, "[VK] inicializacao do Vulkan falhou\n");
        be_shutdown();
        return 0;
    }
    frame_on_demand(s_async);
    s_ok = 1;
    return 1;
}

void be_shutdown() {
    // 1. Host frames point into our read-back buffer: forget them first.
    frame_note_host(nullptr, 0, 0, 0);
    frame_on_demand(0);

    // 2. Device objects.
    if (s_dev) {
        vkDeviceWaitIdle(s_dev);
        swap_destroy(0);
        if (s_nsets) set_store();
        for (uint32_t i = 0; i < s_nsets; i++) {
            FrameSet& f = s_sets[i];
            buf_destroy(&f.vb);
            buf_destroy(&f.vbe);
            buf_destroy(&f.ubo);
            buf_destroy(&f.stage);
            if (f.dpool) vkDestroyDescriptorPool(s_dev, f.dpool, nullptr);
            if (f.fence) vkDestroyFence(s_dev, f.fence, nullptr);
            if (f.sem_acquired) vkDestroySemaphore(s_dev, f.sem_acquired, nullptr);
            if (f.sem_done) vkDestroySemaphore(s_dev, f.sem_done, nullptr);
        }
        for (uint32_t i = 0; i < s_nfb; i++) vkDestroyFramebuffer(s_dev, s_fb[i].fb, nullptr);
        for (uint32_t i = 0; i < s_npipes; i++) vkDestroyPipeline(s_dev, s_pipes[i].pipe, nullptr);
        for (uint32_t i = 0; i < kTexSlots; i++) img_destroy(&s_tex[i].img);
        for (uint32_t i = 0; i < s_nsurf; i++) img_destroy(&s_surf[i].img);
        for (uint32_t i = 0; i < s_nzeta; i++) img_destroy(&s_zeta[i].img);
        img_destroy(&s_white);
        for (uint32_t i = 0; i < kSamplers; i++)
            if (s_samp[i]) vkDestroySampler(s_dev, s_samp[i], nullptr);
        buf_destroy(&s_dummy);
        buf_destroy(&s_rb);
        if (s_vs) vkDestroyShaderModule(s_dev, s_vs, nullptr);
        if (s_fs) vkDestroyShaderModule(s_dev, s_fs, nullptr);
        if (s_layout) vkDestroyPipelineLayout(s_dev, s_layout, nullptr);
        if (s_dsl) vkDestroyDescriptorSetLayout(s_dev, s_dsl, nullptr);
        for (VkRenderPass& rp : s_rp)
            if (rp) vkDestroyRenderPass(s_dev, rp, nullptr);
        if (s_pool) vkDestroyCommandPool(s_dev, s_pool, nullptr);  // frees the command buffers
        vkDestroyDevice(s_dev, nullptr);
    }

    // 3. Window surface and instance.
    if (s_inst) {
        if (s_swap.surface) vkDestroySurfaceKHR(s_inst, s_swap.surface, nullptr);
        s_swap.surface = VK_NULL_HANDLE;
        window_vk_release();
        vkDestroyInstance(s_inst, nullptr);
    }

    // 4. Back to "not started".
    s_inst = VK_NULL_HANDLE;
    s_phys = VK_NULL_HANDLE;
    s_dev = VK_NULL_HANDLE;
    s_queue = VK_NULL_HANDLE;
    s_qfam = 0;
    memset(&s_memprops, 0, sizeof(s_memprops));
    s_pool = VK_NULL_HANDLE;
    s_rp[0] = s_rp[1] = VK_NULL_HANDLE;
    s_dsl = VK_NULL_HANDLE;
    s_layout = VK_NULL_HANDLE;
    s_vs = s_fs = VK_NULL_HANDLE;
    s_async = 0;
    memset(&s_swap, 0, sizeof(s_swap));
    s_swap.acquired = -1;
    memset(s_sets, 0, sizeof(s_sets));
    s_set = 0;
    s_nsets = 0;
    s_cmd_up = s_cmd = VK_NULL_HANDLE;
    s_fence = VK_NULL_HANDLE;
    s_dpool = VK_NULL_HANDLE;
    memset(&s_vb, 0, sizeof(s_vb));
    memset(&s_vbe, 0, sizeof(s_vbe));
    memset(&s_ubo, 0, sizeof(s_ubo));
    memset(&s_stage, 0, sizeof(s_stage));
    memset(&s_dummy, 0, sizeof(s_dummy));
    memset(&s_rb, 0, sizeof(s_rb));
    memset(&s_white, 0, sizeof(s_white));
    memset(s_samp, 0, sizeof(s_samp));
    memset(s_surf, 0, sizeof(s_surf));
    s_nsurf = 0;
    memset(s_zeta, 0, sizeof(s_zeta));
    s_nzeta = 0;
    memset(s_tex, 0, sizeof(s_tex));
    s_tex_count = 0;
    memset(s_pipes, 0, sizeof(s_pipes));
    s_npipes = 0;
    memset(s_fb, 0, sizeof(s_fb));
    s_nfb = 0;
    memset(s_setc, 0, sizeof(s_setc));
    s_shown = nullptr;
    s_shown_stale = 0;
    s_last_va = 0;
    s_last_pitch = 0;
    s_vtx_used = 0;
    s_ubo_used = 0;
    s_sets_used = 0;
    s_stage_used = 0;
    s_pass_fb = VK_NULL_HANDLE;
    s_bound_pipe = VK_NULL_HANDLE;
    s_bound_ext = -1;
    s_last_ubo_valid = 0;
    s_recording = 0;
    s_buf_cached = 0;
    draw_reset();
    s_ok = 0;
    s_lost = 0;
}

}  // namespace qvk
