// Vulkan module: buffers and images, frame sets, recording, submission and
// texture uploads through the staging ring.
//
// A frame's work goes into two command buffers of the current frame set:
// uploads first, then draws, submitted together. With frames in flight two
// sets take turns so the CPU records frame n+1 while the GPU runs frame n;
// in read-back mode one set is used and every submission waits.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "backends/vulkan/vk_state.h"

namespace qvk {

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void vk_fail(const char* call, VkResult result) {
    fprintf(stderr, "[VK] %s falhou (%d)\n", call, int(result));
    s_lost = 1;
}

namespace {

// First memory type allowed by `bits` that has every property in `want`.
int find_memory_type(uint32_t bits, VkMemoryPropertyFlags want) {
    for (uint32_t i = 0; i < s_memprops.memoryTypeCount; i++) {
        if ((bits & (1u << i)) && (s_memprops.memoryTypes[i].propertyFlags & want) == want)
            return int(i);
    }
    return -1;
}

}  // namespace

int buf_create(BufRing* b, uint64_t size, VkBufferUsageFlags usage) {
    bool cached = s_buf_cached != 0;
    s_buf_cached = 0;
    memset(b, 0, sizeof(*b));
    VkBufferCreateInfo ci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    ci.size = size;
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (s_dev && vkCreateBuffer(s_dev, &ci, nullptr, &b->buf) == VK_SUCCESS) {
        VkMemoryRequirements req;
        vkGetBufferMemoryRequirements(s_dev, b->buf, &req);
        const VkMemoryPropertyFlags plain =
            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        int type = -1;
        if (cached) type = find_memory_type(req.memoryTypeBits, plain | VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
        if (type < 0) type = find_memory_type(req.memoryTypeBits, plain);
        if (type >= 0) {
            VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
            ai.allocationSize = req.size;
            ai.memoryTypeIndex = uint32_t(type);
            void* map = nullptr;
            if (vkAllocateMemory(s_dev, &ai, nullptr, &b->mem) == VK_SUCCESS &&
                vkBindBufferMemory(s_dev, b->buf, b->mem, 0) == VK_SUCCESS &&
                vkMapMemory(s_dev, b->mem, 0, VK_WHOLE_SIZE, 0, &map) == VK_SUCCESS) {
                b->map = static_cast<uint8_t*>(map);
                b->size = size;
                return 1;
            }
        }
    }
    fprintf(stderr, "[VK] sem memoria para um buffer de %llu bytes\n", (unsigned long long)size);
    buf_destroy(b);
    return 0;
}

void buf_destroy(BufRing* b) {
    if (s_dev) {
        if (b->buf) vkDestroyBuffer(s_dev, b->buf, nullptr);
        if (b->mem) vkFreeMemory(s_dev, b->mem, nullptr);  // unmaps implicitly
    }
    memset(b, 0, sizeof(*b));
}

int img_create(ImageRec* r, uint32_t width, uint32_t height, VkFormat format,
               VkImageUsageFlags usage, VkImageAspectFlags aspect) {
    memset(r, 0, sizeof(*r));
    VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = format;
    ci.extent = {width, height, 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (s_dev && vkCreateImage(s_dev, &ci, nullptr, &r->img) == VK_SUCCESS) {
        VkMemoryRequirements req;
        vkGetImageMemoryRequirements(s_dev, r->img, &req);
        int type = find_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        if (type < 0) type = find_memory_type(req.memoryTypeBits, 0);
        if (type >= 0) {
            VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
            ai.allocationSize = req.size;
            ai.memoryTypeIndex = uint32_t(type);
            if (vkAllocateMemory(s_dev, &ai, nullptr, &r->mem) == VK_SUCCESS &&
                vkBindImageMemory(s_dev, r->img, r->mem, 0) == VK_SUCCESS) {
                VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
                vi.image = r->img;
                vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
                vi.format = format;
                vi.subresourceRange = {aspect, 0, 1, 0, 1};
                if (vkCreateImageView(s_dev, &vi, nullptr, &r->view) == VK_SUCCESS) return 1;
            }
        }
    }
    fprintf(stderr, "[VK] sem memoria para uma imagem %ux%u\n", width, height);
    img_destroy(r);
    s_lost = 1;
    return 0;
}

void img_destroy(ImageRec* r) {
    if (s_dev) {
        if (r->view) vkDestroyImageView(s_dev, r->view, nullptr);
        if (r->img) vkDestroyImage(s_dev, r->img, nullptr);
        if (r->mem) vkFreeMemory(s_dev, r->mem, nullptr);
    }
    memset(r, 0, sizeof(*r));
}

void barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout old_layout,
             VkImageLayout new_layout, VkImageAspectFlags aspect, VkAccessFlags src_access,
             VkAccessFlags dst_access, VkPipelineStageFlags src_stage,
             VkPipelineStageFlags dst_stage) {
    VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = src_access;
    b.dstAccessMask = dst_access;
    b.oldLayout = old_layout;
    b.newLayout = new_layout;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {aspect, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cmd, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

void end_pass() {
    if (s_pass_fb) {
        vkCmdEndRenderPass(s_cmd);
        s_pass_fb = VK_NULL_HANDLE;
    }
}

void set_store() {
    FrameSet& f = s_sets[s_set];
    f.cmd_up = s_cmd_up;
    f.cmd = s_cmd;
    f.fence = s_fence;
    f.dpool = s_dpool;
    f.vb = s_vb;
    f.vbe = s_vbe;
    f.ubo = s_ubo;
    f.stage = s_stage;
}

void set_load() {
    const FrameSet& f = s_sets[s_set];
    s_cmd_up = f.cmd_up;
    s_cmd = f.cmd;
    s_fence = f.fence;
    s_dpool = f.dpool;
    s_vb = f.vb;
    s_vbe = f.vbe;
    s_ubo = f.ubo;
    s_stage = f.stage;
}

void set_wait(FrameSet* f) {
    if (!f->in_flight) return;
    VkResult r = vkWaitForFences(s_dev, 1, &f->fence, VK_TRUE, UINT64_MAX);
    if (r != VK_SUCCESS) {
        vk_fail("vkWaitForFences(s_dev, 1, &f->fence, VK_TRUE, UINT64_MAX)", r);
    } else {
        r = vkResetFences(s_dev, 1, &f->fence);
        if (r != VK_SUCCESS) vk_fail("vkResetFences(s_dev, 1, &f->fence)", r);
    }
    f->in_flight = 0;
}

void frame_begin() {
    if (s_recording || s_lost || !s_dev || !s_cmd) return;
    VkResult r = vkResetDescriptorPool(s_dev, s_dpool, 0);
    if (r != VK_SUCCESS) {
        vk_fail("vkResetDescriptorPool(s_dev, s_dpool, 0)", r);
        return;
    }
    memset(s_setc, 0, sizeof(s_setc));
    VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    r = vkBeginCommandBuffer(s_cmd_up, &bi);
    if (r != VK_SUCCESS) {
        vk_fail("vkBeginCommandBuffer(s_cmd_up, &bi)", r);
        return;
    }
    r = vkBeginCommandBuffer(s_cmd, &bi);
    if (r != VK_SUCCESS) {
        vkEndCommandBuffer(s_cmd_up);
        vk_fail("vkBeginCommandBuffer(s_cmd, &bi)", r);
        return;
    }
    s_sets_used = 0;
    s_ubo_used = 0;
    s_vtx_used = 0;
    s_stage_used = 0;
    s_pass_fb = VK_NULL_HANDLE;
    s_bound_pipe = VK_NULL_HANDLE;
    s_bound_ext = -1;
    s_last_ubo_valid = 0;
    s_recording = 1;
}

void frame_submit_ex(int rotate) {
    if (!s_dev) return;
    if (!s_recording) {
        if (rotate) return;
        for (uint32_t i = 0; i < s_nsets; i++) set_wait(&s_sets[i]);
        return;
    }
    end_pass();
    VkResult r = vkEndCommandBuffer(s_cmd_up);
    if (r != VK_SUCCESS) vk_fail("vkEndCommandBuffer(s_cmd_up)", r);
    r = vkEndCommandBuffer(s_cmd);
    if (r != VK_SUCCESS) vk_fail("vkEndCommandBuffer(s_cmd)", r);
    s_recording = 0;
    if (s_lost) return;

    double t0 = now_s();
    FrameSet& cur = s_sets[s_set];
    VkCommandBuffer cmds[2] = {s_cmd_up, s_cmd};
    VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.commandBufferCount = 2;
    si.pCommandBuffers = cmds;
    const bool acquired = s_swap.acquired >= 0;
    if (acquired) {
        si.waitSemaphoreCount = 1;
        si.pWaitSemaphores = &cur.sem_acquired;
        si.pWaitDstStageMask = &wait_stage;
        si.signalSemaphoreCount = 1;
        si.pSignalSemaphores = &cur.sem_done;
    }
    r = vkQueueSubmit(s_queue, 1, &si, s_fence);
    if (r != VK_SUCCESS) {
        vk_fail("vkQueueSubmit(s_queue, 1, &si, s_fence)", r);
        return;
    }
    s_n_submit++;
    cur.in_flight = 1;

    if (acquired) {
        uint32_t index = uint32_t(s_swap.acquired);
        VkPresentInfoKHR pi = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
        pi.waitSemaphoreCount = 1;
        pi.pWaitSemaphores = &cur.sem_done;
        pi.swapchainCount = 1;
        pi.pSwapchains = &s_swap.chain;
        pi.pImageIndices = &index;
        r = vkQueuePresentKHR(s_queue, &pi);
        s_swap.acquired = -1;
        if (r == VK_SUBOPTIMAL_KHR || r == VK_ERROR_OUT_OF_DATE_KHR) {
            s_swap.recreate = 1;
        } else if (r != VK_SUCCESS) {
            fprintf(stderr, "[VK] vkQueuePresentKHR falhou (%d)\n", int(r));
            s_swap.recreate = 1;
            s_swap.fails++;
        }
    }

    if (rotate && s_nsets == 2) {
        set_store();
        s_set = (s_set + 1) % s_nsets;
        set_load();
        set_wait(&s_sets[s_set]);
    } else {
        for (uint32_t i = 0; i < s_nsets; i++) set_wait(&s_sets[i]);
    }
    s_t_gpu += now_s() - t0;
}

void tex_upload(ImageRec* r, const uint32_t* texels, uint32_t width, uint32_t height,
                int first) {
    if (s_lost || !s_dev) return;
    const uint64_t len = uint64_t(width) * height * 4;
    if (s_stage.size < len || s_stage.size < s_stage_used + len) {
        frame_submit_ex(0);
        if (s_stage.size < len) {
            buf_destroy(&s_stage);
            if (!buf_create(&s_stage, len, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) {
                s_lost = 1;
                return;
            }
        }
        frame_begin();
    }
    if (!s_recording) frame_begin();
    if (!s_recording) return;

    const uint64_t off = s_stage_used;
    memcpy(s_stage.map + off, texels, len);
    s_stage_used += (len + 15) & ~uint64_t(15);

    if (first) {
        barrier(s_cmd_up, r->img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    } else {
        barrier(s_cmd_up, r->img, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT,
                VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    }
    VkBufferImageCopy copy = {};
    copy.bufferOffset = off;
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {width, height, 1};
    vkCmdCopyBufferToImage(s_cmd_up, s_stage.buf, r->img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                           &copy);
    barrier(s_cmd_up, r->img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
}

}  // namespace qvk
