/*
 * Gives each GPU test its own surfaceless GL context, failing the test in SetUp when either the
 * GPU context or the thread context cannot be made.
 */
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "brelvano/compositor/gpu.hpp"

namespace brelvano::compositor::testing {

// A headless GL context on EGL's surfaceless platform for the test's thread.
class GlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto gpu = create_gpu_context(DisplayPlatform::Surfaceless);
    ASSERT_TRUE(gpu.has_value()) << gpu.error().message();
    gpu_ = *gpu;
    auto gl = gpu_->create_thread_context();
    ASSERT_TRUE(gl.has_value()) << gl.error().message();
    gl_ = std::move(*gl);
  }
  void TearDown() override {
    // The thread context goes first because gpu_ created it.
    gl_.reset();
    gpu_.reset();
  }
  gpu::GpuApi& api() { return gl_->api(); }

  std::shared_ptr<const GpuContext> gpu_;
  std::unique_ptr<GlContext> gl_;
};

}  // namespace brelvano::compositor::testing
