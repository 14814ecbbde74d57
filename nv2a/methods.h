// Method offsets of the 3-D engine (subchannel 0) that the executor handles.
// A name ending in a window's first method covers the window up to its
// matching ...End (inclusive); per-stage or per-slot windows step by 4.
#pragma once

#include <cstdint>

enum Nv097Method : uint32_t {
    kNv097SetObject = 0x0000,
    kNv097NoOperation = 0x0100,
    kNv097SetWarningEnable = 0x0104,
    kNv097SetFlipRead = 0x0120,
    kNv097SetFlipWrite = 0x0124,
    kNv097SetFlipModulo = 0x0128,
    kNv097FlipIncrementWrite = 0x012C,
    kNv097FlipStall = 0x0130,
    kNv097SetSurfaceClipHorizontal = 0x0200,
    kNv097SetSurfaceClipVertical = 0x0204,
    kNv097SetSurfaceFormat = 0x0208,
    kNv097SetSurfacePitch = 0x020C,
    kNv097SetSurfaceColorOffset = 0x0210,
    kNv097SetSurfaceZetaOffset = 0x0214,
    kNv097SetCombinerAlphaIcw = 0x0260,  // eight stages
    kNv097SetCombinerAlphaIcwEnd = 0x027C,
    kNv097SetCombinerFinal0 = 0x0288,
    kNv097SetCombinerFinal1 = 0x028C,
    kNv097SetFogMode = 0x029C,
    kNv097SetFogEnable = 0x02A4,
    kNv097SetFogColor = 0x02A8,
    kNv097SetAlphaTestEnable = 0x0300,
    kNv097SetBlendEnable = 0x0304,
    kNv097SetCullFaceEnable = 0x0308,
    kNv097SetDepthTestEnable = 0x030C,
    kNv097SetDitherEnable = 0x0310,
    kNv097SetLightingEnable = 0x0314,
    kNv097SetAlphaFunc = 0x033C,
    kNv097SetAlphaRef = 0x0340,
    kNv097SetBlendFuncSource = 0x0344,
    kNv097SetBlendFuncDestination = 0x0348,
    kNv097SetBlendColor = 0x034C,
    kNv097SetBlendEquation = 0x0350,
    kNv097SetDepthFunc = 0x0354,
    kNv097SetColorMask = 0x0358,
    kNv097SetDepthMask = 0x035C,
    kNv097SetStencilWriteMask = 0x0360,
    kNv097SetStencilFunc = 0x0364,
    kNv097SetStencilFuncMask = 0x036C,
    kNv097SetStencilOpFail = 0x0370,
    kNv097SetStencilOpZfail = 0x0374,
    kNv097SetStencilOpZpass = 0x0378,
    kNv097SetCompositeMatrix = 0x0680,  // 16 elements
    kNv097SetCompositeMatrixEnd = 0x06BC,
    kNv097SetFogParams0 = 0x09C0,
    kNv097SetFogParams1 = 0x09C4,
    kNv097SetFogPlane = 0x09D0,  // vertex-program constant 57, four components
    kNv097SetFogPlaneEnd = 0x09DC,
    kNv097SetViewportOffset = 0x0A20,  // constant 59
    kNv097SetViewportOffsetEnd = 0x0A2C,
    kNv097SetConstant56 = 0x0A50,  // constant 56
    kNv097SetConstant56End = 0x0A5C,
    kNv097SetCombinerFactor0 = 0x0A60,  // eight stages
    kNv097SetCombinerFactor0End = 0x0A7C,
    kNv097SetCombinerFactor1 = 0x0A80,
    kNv097SetCombinerFactor1End = 0x0A9C,
    kNv097SetCombinerAlphaOcw = 0x0AA0,
    kNv097SetCombinerAlphaOcwEnd = 0x0ABC,
    kNv097SetCombinerColorIcw = 0x0AC0,
    kNv097SetCombinerColorIcwEnd = 0x0ADC,
    kNv097SetConstant58 = 0x0AF0,  // constant 58
    kNv097SetConstant58End = 0x0AFC,
    kNv097SetTransformProgram = 0x0B00,  // program words
    kNv097SetTransformProgramEnd = 0x0B7F,
    kNv097SetTransformConstant = 0x0B80,  // constant words
    kNv097SetTransformConstantEnd = 0x0BFF,
    kNv097SetCombinerAny = 0x0FD8,  // labelled "SET_COMBINER_*" in reports
    kNv097SetVertexDataArrayOffset = 0x1720,  // 16 attribute slots
    kNv097SetVertexDataArrayOffsetEnd = 0x175C,
    kNv097SetVertexDataArrayFormat = 0x1760,
    kNv097SetVertexDataArrayFormatEnd = 0x179C,
    kNv097ClearReportValue = 0x17C8,
    kNv097SetZpassPixelCountEnable = 0x17CC,
    kNv097GetReport = 0x17D0,
    kNv097SetClipPlaneMode = 0x17F8,  // four bits per texture stage
    kNv097SetBeginEnd = 0x17FC,
    kNv097ArrayElement16 = 0x1800,
    kNv097ArrayElement32 = 0x1808,
    kNv097DrawArrays = 0x1810,
    kNv097InlineArray = 0x1818,
    kNv097VertexDataEnd = 0x19FF,  // end of the index, inline and vertex-data window from 0x1800
    kNv097SetTextureOffset = 0x1B00,  // four stages of 0x40 bytes
    kNv097SetTextureFormat = 0x1B04,
    kNv097SetTextureAddress = 0x1B08,
    kNv097SetTextureControl0 = 0x1B0C,
    kNv097SetTextureImageRect = 0x1B1C,
    kNv097SetTextureEnd = 0x1BFC,
    kNv097SetZstencilClear = 0x1D6C,
    kNv097SemaphoreRelease = 0x1D70,
    kNv097SetClearDepth = 0x1D8C,
    kNv097SetColorClearValue = 0x1D90,
    kNv097ClearSurface = 0x1D94,
    kNv097SetClearRectHorizontal = 0x1D98,
    kNv097SetClearRectVertical = 0x1D9C,
    kNv097SetSpecularFogFactor0 = 0x1E20,
    kNv097SetSpecularFogFactor1 = 0x1E24,
    kNv097SetCombinerColorOcw = 0x1E40,  // eight stages
    kNv097SetCombinerColorOcwEnd = 0x1E5C,
    kNv097SetCombinerControl = 0x1E60,
    kNv097SetShaderStageProgram = 0x1E70,
    kNv097SetTransformExecutionMode = 0x1E94,
    kNv097SetTransformProgramCxtWrite = 0x1E98,
    kNv097SetTransformProgramLoad = 0x1E9C,
    kNv097SetTransformProgramStart = 0x1EA0,
    kNv097SetTransformConstantLoad = 0x1EA4,
};

// The subchannel of the 3-D engine, and the fence subchannel whose method
// 0x310 carries a fence value to the GPU register while the DMA walk runs.
constexpr uint32_t kNv2aSubch3d = 0;
constexpr uint32_t kNv2aSubchFence = 5;
constexpr uint32_t kNv2aFenceMethod = 0x0310;
