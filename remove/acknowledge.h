// Acknowledging removed alerts: the host's acknowledge command, with a
// command that could not be started reported on the debug channel.
#pragma once

#include <vector>

namespace nasalert {

// Starts the acknowledgement of one removed occurrence, and reports a
// command that could not be started (the removals' status text). While
// acknowledgements are held on this thread, it only adds the identifier to
// them. While a command batch is open (host::CommandBatch) it starts with
// the batch's other background commands, after its waited-for ones (sync
// and the flash mirror of the rewritten file).
void acknowledge_removed(int alert_id);

// As acknowledge_removed for each identifier, in order, all started
// together.
void acknowledge_all_removed(const std::vector<int> &alert_ids);

// The acknowledgements of one removal, held until its alert file has been
// written: an occurrence is withdrawn only once no stored record holds it.
// While one is open on a thread, acknowledge_removed there only collects;
// release() starts what was collected, and closing without it drops it (the
// file was not written, so the records are still stored). Not nested.
class HeldAcknowledgements {
  public:
    HeldAcknowledgements();
    ~HeldAcknowledgements();
    HeldAcknowledgements(const HeldAcknowledgements &) = delete;
    HeldAcknowledgements &operator=(const HeldAcknowledgements &) = delete;
    void release();

  private:
    friend void acknowledge_removed(int alert_id);
    std::vector<int> ids_;
};

} // namespace nasalert
