// The presenter registration.
#include "runtime/presenter.h"

#include <atomic>

namespace {
std::atomic<const MirelPresenter*> s_presenter{nullptr};
}  // namespace

void mirel_presenter_set(const MirelPresenter* presenter) { s_presenter.store(presenter); }

void mirel_present_set(uint32_t guest_address, uint32_t pitch) {
    if (const MirelPresenter* p = s_presenter.load(); p && p->set) p->set(guest_address, pitch);
}

void mirel_present_set_aa(int factor) {
    if (const MirelPresenter* p = s_presenter.load(); p && p->set_aa) p->set_aa(factor);
}

void mirel_present_start() {
    if (const MirelPresenter* p = s_presenter.load(); p && p->start) p->start();
}

void mirel_present_frame(uint32_t guest_address, uint32_t pitch) {
    if (const MirelPresenter* p = s_presenter.load(); p && p->present) p->present(guest_address, pitch);
}

void mirel_present_frame_stats(uint32_t draws) {
    if (const MirelPresenter* p = s_presenter.load(); p && p->frame_stats) p->frame_stats(draws);
}
