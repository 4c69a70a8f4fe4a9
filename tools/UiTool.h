// kvtool ui: the client's real interface tree drawn from a pack into PNG frames, for
// looking at the windows by eye and for the golden frames of the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::tool {

constexpr int kUiFrameW = 800, kUiFrameH = 600;

struct SUiFrame {
  std::vector<uint8_t> pixels;  // kUiFrameW x kUiFrameH palette indices
  uint8_t palette[768] = {};
};

struct SUiRenderRequest {
  std::string pack;
  bool english = false;
  // Elements to open after the start screen, in order (exclusions apply as in the game).
  std::vector<int> open;
  // Only the listed elements: the chat window and the main tab start closed too.
  bool alone = false;
  // Where the pointer rests (a move offered to the tree every frame), so that the hovered
  // element shows its caption; negative: no pointer.
  int mouseX = -1, mouseY = -1;
};

// Builds a fresh interface over the pack, opens what the request names and runs frames on
// a fake clock until nothing slides any more. 0 on success; otherwise 1 (the pack or its
// palette could not be read) or 2 (an id that is no top-level element), with *error set.
int RenderInterface(const SUiRenderRequest& req, SUiFrame* out, std::string* error);

// Ids of the top-level elements of the tree in their order (the rows without an id left out).
int TopLevelIds(const std::string& pack, std::vector<int>* ids, std::string* error);

// "2,4,35" into ids; false on anything else (empty items, signs, junk, out of range).
bool ParseIdList(const std::string& text, std::vector<int>* ids);

}  // namespace kv::tool
