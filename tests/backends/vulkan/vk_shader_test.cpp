// The module's shaders on Mesa's CPU Vulkan driver: a full-surface quad is
// drawn with a minimal pipeline over the module's render pass, layout and
// uniform block, and its pixels are read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "backends/vulkan/vk_state.h"
#include "vk_test_host.h"

using namespace qvk;

namespace {

constexpr uint32_t kSize = 16;

class VkShader : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(vkhost::use_lavapipe().empty());
        setenv("QSG_VK_ALLOW_SW", "1", 1);
        ASSERT_EQ(be_init(), 1);
        frame_begin();
        SurfaceDesc sd = {0x700000, kSize, kSize * 2, kSize * 4, 4, 1, 1, 0, 0};
        surf_ = surface_get(&sd);
        ASSERT_NE(surf_, nullptr);
        ASSERT_EQ(surf_->img_w, kSize);
        make_pipeline();
        VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
        ASSERT_EQ(vkCreateSampler(s_dev, &si, nullptr, &sampler_), VK_SUCCESS);
        VkFramebufferCreateInfo fi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
        fi.renderPass = s_rp[0];
        fi.attachmentCount = 1;
        fi.pAttachments = &surf_->img.view;
        fi.width = surf_->img_w;
        fi.height = surf_->img_h;
        fi.layers = 1;
        ASSERT_EQ(vkCreateFramebuffer(s_dev, &fi, nullptr, &fb_), VK_SUCCESS);
    }

    void TearDown() override {
        if (s_dev) {
            vkDeviceWaitIdle(s_dev);
            vkDestroyFramebuffer(s_dev, fb_, nullptr);
            vkDestroySampler(s_dev, sampler_, nullptr);
            vkDestroyPipeline(s_dev, pipe_, nullptr);
        }
        be_shutdown();
    }

    void make_pipeline() {
        VkPipelineShaderStageCreateInfo st[2] = {};
        st[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        st[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
        st[0].module = s_vs;
        st[0].pName = "main";
        st[1] = st[0];
        st[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        st[1].module = s_fs;
        VkVertexInputBindingDescription b[2] = {{0, 28, VK_VERTEX_INPUT_RATE_VERTEX},
                                                {1, 84, VK_VERTEX_INPUT_RATE_INSTANCE}};
        VkVertexInputAttributeDescription a[9] = {
            {0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},  {1, 0, VK_FORMAT_B8G8R8A8_UNORM, 16},
            {2, 0, VK_FORMAT_R32G32_SFLOAT, 20},       {3, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
            {4, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 16}, {5, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 32},
            {6, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 48}, {7, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 64},
            {8, 1, VK_FORMAT_R32_SFLOAT, 80}};
        VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
        vi.vertexBindingDescriptionCount = 2;
        vi.pVertexBindingDescriptions = b;
        vi.vertexAttributeDescriptionCount = 9;
        vi.pVertexAttributeDescriptions = a;
        VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
        ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        VkPipelineViewportStateCreateInfo vp = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
        vp.viewportCount = 1;
        vp.scissorCount = 1;
        VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
        rs.polygonMode = VK_POLYGON_MODE_FILL;
        rs.lineWidth = 1.0f;
        VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
        ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        VkPipelineColorBlendAttachmentState att = {};
        att.colorWriteMask = 0xF;
        VkPipelineColorBlendStateCreateInfo cb = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
        cb.attachmentCount = 1;
        cb.pAttachments = &att;
        VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
        VkPipelineDynamicStateCreateInfo ds = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
        ds.dynamicStateCount = 2;
        ds.pDynamicStates = dyn;
        VkGraphicsPipelineCreateInfo pi = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
        pi.stageCount = 2;
        pi.pStages = st;
        pi.pVertexInputState = &vi;
        pi.pInputAssemblyState = &ia;
        pi.pViewportState = &vp;
        pi.pRasterizationState = &rs;
        pi.pMultisampleState = &ms;
        pi.pColorBlendState = &cb;
        pi.pDynamicState = &ds;
        pi.layout = s_layout;
        pi.renderPass = s_rp[0];
        ASSERT_EQ(vkCreateGraphicsPipelines(s_dev, VK_NULL_HANDLE, 1, &pi, nullptr, &pipe_),
                  VK_SUCCESS);
    }

    // A uniform block for the surface with everything else neutral.
    static UniformBlock block() {
        UniformBlock u = {};
        u.surf[0] = float(kSize);
        u.surf[1] = float(kSize);
        u.surf[2] = 65535.0f;
        u.tex_size[0] = u.tex_size[1] = 1.0f;
        for (auto& s : u.coord_scale) s[0] = s[1] = 1.0f;
        return u;
    }

    // Draws a quad over the whole surface in vertex colour `argb` and returns
    // the centre pixel as stored (B, G, R, A bytes, read as a word).
    uint32_t draw(const UniformBlock& u, uint32_t argb) {
        frame_begin();
        memcpy(s_ubo.map, &u, sizeof(u));
        const float w = float(kSize);
        const BatchVertex v[6] = {{0, 0, 0, 1, argb, 0, 0}, {w, 0, 0, 1, argb, 0, 0},
                                  {w, w, 0, 1, argb, 0, 0}, {0, 0, 0, 1, argb, 0, 0},
                                  {w, w, 0, 1, argb, 0, 0}, {0, w, 0, 1, argb, 0, 0}};
        memcpy(s_vb.map, v, sizeof(v));

        VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        ai.descriptorPool = s_dpool;
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &s_dsl;
        VkDescriptorSet set;
        EXPECT_EQ(vkAllocateDescriptorSets(s_dev, &ai, &set), VK_SUCCESS);
        VkDescriptorBufferInfo bi = {s_ubo.buf, 0, kUniformBytes};
        VkDescriptorImageInfo ii = {sampler_, s_white.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet wr[5] = {};
        for (uint32_t i = 0; i < 5; i++) {
            wr[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            wr[i].dstSet = set;
            wr[i].dstBinding = i;
            wr[i].descriptorCount = 1;
            wr[i].descriptorType = i ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER
                                     : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
            if (i) wr[i].pImageInfo = &ii;
            else wr[i].pBufferInfo = &bi;
        }
        vkUpdateDescriptorSets(s_dev, 5, wr, 0, nullptr);

        // Start from opaque red so a discarded fragment shows (after the
        // surface's own first clear and the previous draw's copy).
        barrier(s_cmd, surf_->img.img, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                VK_IMAGE_ASPECT_COLOR_BIT, VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT,
                VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_TRANSFER_BIT);
        VkClearColorValue red = {{1.0f, 0.0f, 0.0f, 1.0f}};
        VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdClearColorImage(s_cmd, surf_->img.img, VK_IMAGE_LAYOUT_GENERAL, &red, 1, &range);

        VkRenderPassBeginInfo rp = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
        rp.renderPass = s_rp[0];
        rp.framebuffer = fb_;
        rp.renderArea = {{0, 0}, {surf_->img_w, surf_->img_h}};
        vkCmdBeginRenderPass(s_cmd, &rp, VK_SUBPASS_CONTENTS_INLINE);
        VkViewport view = {0, 0, float(surf_->img_w), float(surf_->img_h), 0, 1};
        VkRect2D sc = {{0, 0}, {surf_->img_w, surf_->img_h}};
        vkCmdSetViewport(s_cmd, 0, 1, &view);
        vkCmdSetScissor(s_cmd, 0, 1, &sc);
        vkCmdBindPipeline(s_cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe_);
        uint32_t dyn = 0;
        vkCmdBindDescriptorSets(s_cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s_layout, 0, 1, &set, 1, &dyn);
        VkBuffer bufs[2] = {s_vb.buf, s_dummy.buf};
        VkDeviceSize offs[2] = {0, 0};
        vkCmdBindVertexBuffers(s_cmd, 0, 2, bufs, offs);
        vkCmdDraw(s_cmd, 6, 1, 0, 0);
        vkCmdEndRenderPass(s_cmd);

        barrier(s_cmd, surf_->img.img, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                VK_IMAGE_ASPECT_COLOR_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_PIPELINE_STAGE_TRANSFER_BIT);
        VkBufferImageCopy copy = {};
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.imageExtent = {surf_->img_w, surf_->img_h, 1};
        vkCmdCopyImageToBuffer(s_cmd, surf_->img.img, VK_IMAGE_LAYOUT_GENERAL, s_rb.buf, 1, &copy);
        VkBufferMemoryBarrier hb = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
        hb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        hb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        hb.srcQueueFamilyIndex = hb.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        hb.buffer = s_rb.buf;
        hb.size = VK_WHOLE_SIZE;
        vkCmdPipelineBarrier(s_cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0,
                             nullptr, 1, &hb, 0, nullptr);
        frame_submit_ex(0);
        EXPECT_FALSE(s_lost);
        uint32_t px;
        memcpy(&px, s_rb.map + ((kSize / 2) * surf_->img_w + kSize / 2) * 4, 4);
        return px;
    }

    SurfaceEntry* surf_ = nullptr;
    VkPipeline pipe_ = VK_NULL_HANDLE;
    VkSampler sampler_ = VK_NULL_HANDLE;
    VkFramebuffer fb_ = VK_NULL_HANDLE;
};

constexpr uint32_t kRed = 0xFFFF0000u;  // the colour the surface starts from

TEST_F(VkShader, UntexturedBatchDrawsItsVertexColourExactly) {
    EXPECT_EQ(draw(block(), 0x80402010u), 0x80402010u);
    EXPECT_EQ(draw(block(), 0x01FEFF00u), 0x01FEFF00u);
}

TEST_F(VkShader, AlphaTestGreaterThanReference) {
    UniformBlock u = block();
    u.alpha[0] = 0x204;
    u.alpha[1] = 128;
    EXPECT_EQ(draw(u, 0x80102030u), kRed);  // 128 is not greater: discarded
    EXPECT_EQ(draw(u, 0x81102030u), 0x81102030u);
    u.alpha[0] = 0x200;  // never
    EXPECT_EQ(draw(u, 0xFF102030u), kRed);
    u.alpha[0] = 0x207;  // always
    EXPECT_EQ(draw(u, 0x00102030u), 0x00102030u);
}

TEST_F(VkShader, CombinersWithoutStagesShowSpareZero) {
    UniformBlock u = block();
    u.alpha[2] = 1;
    // No texture stage: spare 0 is black with alpha 1.
    EXPECT_EQ(draw(u, 0x80402010u), 0xFF000000u);
    // Stage 0 in pass-through mode with zero coordinates: alpha 0.
    u.ctl[1] = 4;
    EXPECT_EQ(draw(u, 0x80402010u), 0x00000000u);
}

TEST_F(VkShader, GeneralCombinerStageMovesVertexColourToSpareZero) {
    UniformBlock u = block();
    u.alpha[2] = 1;
    u.ctl[0] = 1;  // one stage
    // A = vertex colour (register 4, unchanged), B = 1 - clamp(zero) = 1;
    // C, D = zero; A x B goes to register 12 (spare 0).
    u.rc_words[0][0] = 0xC4200000u;  // colour inputs
    u.rc_words[0][1] = 0xD4200000u;  // alpha inputs (register 4's alpha)
    u.rc_words[0][2] = 0x000000C0u;  // colour outputs
    u.rc_words[0][3] = 0x000000C0u;  // alpha outputs
    EXPECT_EQ(draw(u, 0x80402010u), 0x80402010u);

    // The same through the final combiner: A = 0 -> result C + D with
    // C = spare 0 and D = zero; alpha G = spare 0's alpha.
    u.fin[0] = 0x00000C00u;              // A = zero, B = zero, C = register 12, D = zero
    u.fin[1] = 0x00001C00u;              // G = register 12 alpha
    EXPECT_EQ(draw(u, 0x80402010u), 0x80402010u);
}

}  // namespace
