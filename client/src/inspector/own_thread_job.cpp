#include "inspector/own_thread_job.hpp"

namespace varnolink {

net::execution_context::id OwnThreadJobService::id;

OwnThreadJobService::OwnThreadJobService(net::execution_context& context)
    : net::execution_context::service(context) {}

OwnThreadJobService::~OwnThreadJobService() {
    shutdown();
}

void OwnThreadJobService::reap_finished() {
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if ((*it)->finished) {
            (*it)->thread.join();  // done with everything but returning
            it = jobs_.erase(it);
        } else {
            ++it;
        }
    }
}

void OwnThreadJobService::shutdown() {
    std::list<std::shared_ptr<Job>> jobs;
    {
        std::lock_guard lk(mutex_);
        shut_down_ = true;
        jobs.swap(jobs_);
        for (auto& job : jobs) job->abort = true;
    }
    for (auto& job : jobs) {
        if (job->thread.joinable()) job->thread.join();
    }
    // Handlers of jobs that ended during shutdown die here, after every thread is gone.
    for (auto& job : jobs) job->parked_completion.reset();
}

}  // namespace varnolink
