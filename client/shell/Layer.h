// Layers: everything the screen composes draws one frame into the screen's 800 x 600
// 8-bit buffer (row size 800).
#pragma once

#include <cstdint>
#include <utility>

namespace kv {

class CLayer {
 public:
  virtual ~CLayer() = default;

  virtual uint8_t* GetBuffer() { return m_buffer; }
  virtual void GetSize(int* width, int* height) const {
    *width = m_width;
    *height = m_height;
  }
  virtual std::pair<int, int> GetSize() const { return {m_width, m_height}; }
  // One frame of the layer: update and draw into the screen's buffer.
  virtual int Draw() { return 1; }
  virtual int SetSize(int width, int height) {
    m_width = width;
    m_height = height;
    return 1;
  }
  virtual int Resize(int width, int height) { return SetSize(width, height); }
  virtual int GetWidth() const { return m_width; }
  virtual int GetHeight() const { return m_height; }

 protected:
  uint8_t* m_buffer = nullptr;
  int m_width = 0;
  int m_height = 0;
};

class CLayerStack : public CLayer {
 public:
  static constexpr int kMaxLayers = 8;

  // 256 entries of red, green, blue, flag.
  virtual int SetPalette(const uint8_t* entries) {
    m_palette = entries;
    return 1;
  }
  virtual int DrawChildren() {
    for (int i = 0; i < m_count; ++i) m_layers[i]->Draw();
    return 1;
  }
  virtual int DrawArea(int width, int height) { return DrawChildren(); }
  // Returns 0 without adding when the stack is full.
  virtual int AddLayer(CLayer* layer) {
    if (m_count >= kMaxLayers || !layer) return 0;
    m_layers[m_count++] = layer;
    return 1;
  }
  virtual void RemoveLayer(CLayer* layer) {
    for (int i = 0; i < m_count; ++i) {
      if (m_layers[i] == layer) {
        for (int j = i + 1; j < m_count; ++j) m_layers[j - 1] = m_layers[j];
        m_layers[--m_count] = nullptr;
        return;
      }
    }
  }
  int Draw() override { return DrawChildren(); }

  int LayerCount() const { return m_count; }
  CLayer* LayerAt(int i) const { return i >= 0 && i < m_count ? m_layers[i] : nullptr; }
  bool Contains(const CLayer* layer) const {
    for (int i = 0; i < m_count; ++i)
      if (m_layers[i] == layer) return true;
    return false;
  }

 protected:
  CLayer* m_layers[kMaxLayers] = {};
  int m_count = 0;
  const uint8_t* m_palette = nullptr;
};

}  // namespace kv
