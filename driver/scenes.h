// The scenes of the sequence, in order: the names the sequence announces to
// the host when each begins (platform::AnnounceScene), which --start-at, the
// window's scene keys and the timeline use, and when each begins in a run at
// the default frame budget. The one list of them: the help text, the man page
// and the README are checked against it (app/run/tests/scene_table_test.cpp), the
// start times against a whole run (tests/intro_run_test.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace driver {

enum class Scene {
  kTitle,
  kCredits,
  kFace,
  kTerrain,
  kFlight,
  kGreetings,
  kRotozoomer,
  kPlasma,
  kCube,
  kEnd
};

struct SceneEntry {
  Scene scene;
  std::string_view name;
  double starts_at_seconds;  // virtual time, at the default frame budget
};

inline constexpr SceneEntry kScenes[] = {
    {Scene::kTitle, "title", 0.015},
    {Scene::kCredits, "credits", 3.158},
    {Scene::kFace, "face", 8.166},
    {Scene::kTerrain, "terrain", 26.699},
    {Scene::kFlight, "flight", 36.220},
    {Scene::kGreetings, "greetings", 47.926},
    {Scene::kRotozoomer, "rotozoomer", 61.451},
    {Scene::kPlasma, "plasma", 75.268},
    {Scene::kCube, "cube", 86.055},
    {Scene::kEnd, "end", 91.063},  // the closing lines are on the screen
};
inline constexpr std::size_t kSceneCount = std::size(kScenes);

// The names alone, in order.
inline constexpr std::array<std::string_view, kSceneCount> kSceneNames = [] {
  std::array<std::string_view, kSceneCount> names{};
  for (std::size_t i = 0; i < kSceneCount; ++i) names[i] = kScenes[i].name;
  return names;
}();

// The length of a run at the default frame budget: when the sequence is over.
inline constexpr double kRunSeconds = kScenes[kSceneCount - 1].starts_at_seconds;

constexpr const SceneEntry& SceneOf(Scene scene) { return kScenes[std::size_t(scene)]; }

// The table is in the order of the enumeration.
static_assert([] {
  for (std::size_t i = 0; i < kSceneCount; ++i) {
    if (std::size_t(kScenes[i].scene) != i) return false;
    if (i > 0 && kScenes[i].starts_at_seconds <= kScenes[i - 1].starts_at_seconds) return false;
  }
  return true;
}());

}  // namespace driver
