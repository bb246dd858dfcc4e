#include "platform/machine.h"

#include <unordered_set>

#include "platform/board.h"
#include "platform/board_state.h"
#include "platform/dos.h"
#include "platform/heap.h"
#include "platform/pit.h"
#include "platform/vga.h"

namespace platform {

// --- Machine -------------------------------------------------------------------

// Calls the frame sink at the start of every vertical retrace.
class Machine::FrameEvents : public Device {
 public:
  explicit FrameEvents(Vga& vga) : vga_(vga) {}
  std::uint8_t In8(std::uint16_t) override { return 0xFF; }
  void Out8(std::uint16_t, std::uint8_t) override {}
  Clocks NextEvent() const override { return sink_ ? Vga::RetraceStart(next_) : kNever; }
  void RunEvent(Clocks now) override {
    frame_.number = std::uint64_t(next_);
    ++next_;
    if (scan_out_) vga_.ScanOut(frame_);
    if (sink_) sink_(frame_, now);
  }
  std::int64_t next() const { return next_; }
  void set_next(std::int64_t next) { next_ = next; }
  // The position of a state restored at `now`; a sink that is set goes on
  // from the first retrace at or after `now`, as when it was set.
  void Restore(std::int64_t next, Clocks now) {
    next_ = next;
    if (sink_) SetSink(std::move(sink_), scan_out_, now);
  }
  void SetSink(Machine::FrameSink sink, bool scan_out, Clocks now) {
    sink_ = std::move(sink);
    scan_out_ = scan_out;
    next_ = Vga::FrameIndexAt(now);
    while (Vga::RetraceStart(next_) < now) ++next_;
  }

 private:
  Vga& vga_;
  Machine::FrameSink sink_;
  bool scan_out_ = true;
  std::int64_t next_ = 0;
  Frame frame_;
};

namespace detail {
Machine* current_machine = nullptr;
void NoCurrentMachine() { throw FatalError("no emulated machine is current"); }
}  // namespace detail

namespace {
// The program's variables while no machine is current (a test of a pure
// function, the set-up before a run).
ProgramImage& NoMachineData() {
  static ProgramImage image;
  return image;
}
}  // namespace

void MachineScope::SwitchProgramData(Machine* from, Machine* to) {
  if (from == to) return;
  (from ? from->program_data_ : NoMachineData()).Save();
  (to ? to->program_data_ : NoMachineData()).Load();
}

MachineScope::MachineScope(Machine& machine) : previous_(detail::current_machine) {
  SwitchProgramData(previous_, &machine);
  detail::current_machine = &machine;
  detail::current_board = &machine.board();
}
MachineScope::~MachineScope() {
  SwitchProgramData(detail::current_machine, previous_);
  detail::current_machine = previous_;
  detail::current_board = previous_ ? &previous_->board() : nullptr;
}

Machine::Machine(MachineConfig config)
    : config_(std::move(config)), board_(std::make_unique<Board>(*this, config_)) {
  frame_events_ = std::make_unique<FrameEvents>(board_->vga());
  board_->AddEventDevice(frame_events_.get());
  board_->PowerOn();
}

Machine::Machine(std::shared_ptr<const MachineState> state, MachineConfig config)
    : config_(std::move(config)) {
  if (!SameMachine(config_, state->config_)) {
    throw std::invalid_argument("a saved state goes on only on a machine made as its own was");
  }
  program_data_ = state->program_data_;
  board_ = std::make_unique<Board>(*this, config_);
  frame_events_ = std::make_unique<FrameEvents>(board_->vga());
  board_->AddEventDevice(frame_events_.get());
  board_->Restore(*state->board_);
  frame_events_->set_next(state->next_frame_);
  last_state_ = std::move(state);
}

Machine::~Machine() = default;

void Machine::Restore(std::shared_ptr<const MachineState> state) {
  if (!SameMachine(config_, state->config_)) {
    throw std::invalid_argument("a saved state goes on only on a machine made as its own was");
  }
  board_->Restore(*state->board_);
  program_data_ = state->program_data_;
  if (detail::current_machine == this) program_data_.Load();
  frame_events_->Restore(state->next_frame_, board_->Now());
  board_->Reschedule();
  last_state_ = std::move(state);
}

MachineState::MachineState() = default;
MachineState::~MachineState() = default;

Clocks MachineState::time() const { return board_->now; }

std::size_t MachineState::bytes() const {
  const MachineState* self = this;
  return Bytes({&self, 1});
}

std::size_t MachineState::Bytes(std::span<const MachineState* const> states) {
  std::unordered_set<const void*> seen;
  std::size_t bytes = 0;
  for (const MachineState* s : states) {
    bytes += sizeof *s + sizeof *s->board_ + s->program_data_.size();
    bytes += 4 * 65536 + 4096 + 2048;  // the VGA's planes and fonts
    for (const auto& [name, value] : s->config_.environment) bytes += name.size() + value.size();
    s->board_->ram.CountBlocks(seen, bytes);
    if (const Gf1* card = s->board_->gf1.get()) {
      if (seen.insert(card->memory()).second) bytes += Gf1::kMemoryBytes;
    }
  }
  return bytes;
}

std::shared_ptr<const MachineState> Machine::Save() {
  auto state = std::shared_ptr<MachineState>(new MachineState);
  state->config_ = config_;
  state->config_.console = nullptr;
  state->program_data_ = program_data_;
  if (detail::current_machine == this) state->program_data_.Save();
  state->next_frame_ = frame_events_->next();
  state->board_ = board_->Save(last_state_ ? last_state_->board_.get() : nullptr);
  last_state_ = state;
  return state;
}

Clocks Machine::Now() const { return board_->Now(); }
void Machine::Spin(Clocks clocks) { board_->Spin(clocks); }
void Machine::Attach(std::uint16_t first, std::uint32_t count, Device* device) {
  board_->Attach(first, count, device);
}
void Machine::SetFrameSink(FrameSink sink, bool scan_out) {
  frame_events_->SetSink(std::move(sink), scan_out, board_->Now());
  board_->Reschedule();
}
void Machine::SetPacer(Pacer* pacer) { board_->SetPacer(pacer); }
void Machine::SetSceneSink(SceneSink sink) { board_->SetSceneSink(std::move(sink)); }
void Machine::SetResumePointSink(ResumePointSink sink) {
  board_->SetResumePointSink(std::move(sink));
}
void Machine::RequestStop(int exit_code) { board_->RequestStop(exit_code); }
bool Machine::StopRequested() const { return board_->StopRequested(); }
Vga& Machine::vga() { return board_->vga(); }
Gf1* Machine::gf1() { return board_->gf1(); }
std::uint8_t* Machine::ram() { return board_->ram(); }
std::uint16_t Machine::timer_reload() const { return board_->pit().reload(); }
FarPtr Machine::vector(std::uint8_t n) const { return board_->Vector(n); }
std::uint32_t Machine::heap_in_use() const { return board_->heap().in_use(); }
std::uint32_t Machine::heap_peak() const { return board_->heap().peak(); }
std::uint32_t Machine::dos_in_use() const { return board_->dos().ParagraphsInUse(); }

}  // namespace platform
