/*
 * Exercises the world's object layer through the shared WorldTest fixture: characters made from
 * templates, moved by server messages and walked frame by frame, ground items picked up, dropped
 * and given, and clicks on characters, markers and map objects. Server messages go either straight
 * to the world's On handlers or are encoded and passed through the dispatcher. Outgoing traffic is
 * read back from sent, where byte 0 of each command is its code and U16At reads 16-bit fields at
 * byte offsets. Timed rules are checked by counting Frame calls, since each frame advances the
 * clock by a fixed step. Tests that loop over cases reset the characters, the messages or the
 * whole fixture between cases.
 */
#include <gtest/gtest.h>

#include "tests/world/WorldFixture.h"

namespace kv::test {
namespace {

// Builds an ObjectMove, narrowing the values to the entry's field widths; the defaults, kind 101
// and speed 12, are the ones most tests use.
proto::sc::ObjectMove MoveCmd(uint16_t id, int x, int y, int kind = 101, int speed = 12) {
  proto::sc::ObjectMove m;
  m.entry.id = id;
  m.entry.x = uint16_t(x);
  m.entry.y = uint16_t(y);
  m.entry.kind = uint16_t(kind);
  m.entry.speed = uint8_t(speed);
  return m;
}

using ObjectLayer = WorldTest;

// The arguments are id, cell, kind, speed and look, as the checks on Speed 9 and Look 12 show.
TEST_F(ObjectLayer, CreatingCharactersFollowsTheTemplates) {
  CCharacterObj* c = world->CreateCharacter(1500, 30, 30, 101, 9, 12);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Slot(), 1);
  EXPECT_EQ(c->Record().Speed(), 9);
  EXPECT_EQ(c->Record().Look(), 12);
  EXPECT_EQ(c->Record().Name(), "Remora");
  // Occupant holds the slot plus one so that 0 can mean an empty cell: slot 1 reads as 2.
  EXPECT_EQ(world->Occupant(30, 30), 2);
  // Same id again, no such template: nothing.
  EXPECT_EQ(world->CreateCharacter(1500, 31, 31, 101, 0, 0), nullptr);
  EXPECT_EQ(world->CreateCharacter(1501, 31, 31, 777, 0, 0), nullptr);
  // Speed 0 keeps the template's; inventory and equipment start empty.
  CCharacterObj* p = world->CreateCharacter(20, 32, 32, 0, 0, 3);
  ASSERT_NE(p, nullptr);
  // Speed 0 given at creation keeps the template's speed, 7 here.
  EXPECT_EQ(p->Record().Speed(), 7);
  EXPECT_EQ(p->Record().Inventory(0), 0);
  EXPECT_EQ(world->CharacterCount(), 2);
}

TEST_F(ObjectLayer, FullPoolDropsTheNewCharacter) {
  for (int i = 1; i < kMaxCharacters; ++i)
    ASSERT_NE(world->CreateCharacter(uint16_t(1000 + i), 1 + i % 100, 1 + i / 100, 101, 0, 0), nullptr) << i;
  EXPECT_EQ(world->CreateCharacter(5000, 120, 120, 101, 0, 0), nullptr);
  // Later commands about it are ignored.
  world->OnObjectMove(MoveCmd(5000, 121, 121));
  EXPECT_EQ(world->FindCharacter(5000), nullptr);
}

TEST_F(ObjectLayer, CommandTwelveCreatesOrWalks) {
  Enter(60, 60);
  // A move for an unknown id creates the character standing on the target cell, idle; a move for a
  // known id makes it walk.
  world->OnObjectMove(MoveCmd(1500, 62, 62));
  CCharacterObj* c = world->FindCharacter(1500);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->X(), 62);
  EXPECT_EQ(c->Action(), kActIdle);
  world->OnObjectMove(MoveCmd(1500, 66, 58, 101, 12));
  WalkUntilIdle(c);
  EXPECT_EQ(c->X(), 66);
  EXPECT_EQ(c->Y(), 58);
  EXPECT_EQ(c->Pos(), CellCentre(66, 58));
  // Occupancy moves with the character, and its old cell is freed.
  EXPECT_EQ(world->Occupant(66, 58), uint16_t(c->Slot() + 1));
  EXPECT_EQ(world->Occupant(62, 62), 0);
  // Command 6 removes it and frees its cell.
  proto::sc::ObjectLeave l;
  l.id = 1500;
  world->OnObjectLeave(l);
  EXPECT_EQ(world->FindCharacter(1500), nullptr);
  EXPECT_EQ(world->Occupant(66, 58), 0);
}

TEST_F(ObjectLayer, StepsTakeTheFramesOfTheSpeed) {
  struct Case {
    int speed, dx, dy, frames;
  } cases[] = {{12, 1, 1, 4}, {12, 1, -1, 8}, {0, 0, 1, 16}, {0, -1, 1, 32}, {6, 1, 0, 10}};
  uint16_t id = 1600;
  for (const Case& k : cases) {
    // It is created with speed 1 in place of 0, because 0 at creation would keep the template's
    // speed; Set32 then writes the case's real speed, 0 included.
    CCharacterObj* c = world->CreateCharacter(id++, 40, 40, 101, k.speed ? k.speed : 1, 0);
    ASSERT_NE(c, nullptr);
    c->Record().Set32(recoff::kSpeed, k.speed);
    c->WalkTo(40 + k.dx, 40 + k.dy, true);
    int frames = 0;
    // The do-while also counts the frame that finishes the step; the cap of 100 ends the loop if
    // the step never finishes.
    do {
      c->Update();
      ++frames;
    } while (c->Stepping() && frames < 100);
    EXPECT_EQ(frames, k.frames) << "speed " << k.speed << " step " << k.dx << "," << k.dy;
    EXPECT_EQ(c->Pos(), CellCentre(40 + k.dx, 40 + k.dy));
    // Removed so the next case can use cell (40, 40) again.
    c->Remove();
  }
}

TEST_F(ObjectLayer, AWalkTakesTheFramesOfItsSteps) {
  // Five diagonal steps and two horizontal ones at speed 12: 5 x 4 + 2 x 8 frames, the
  // feet moving every frame and never twice in one.
  CCharacterObj* c = world->CreateCharacter(1600, 40, 40, 101, 12, 0);
  c->WalkTo(45, 40, true);
  int frames = 0;
  SPixel last = c->Pos();
  // Walks on until the character reaches the column and has also finished its last step.
  while ((c->X() != 45 || c->Stepping()) && frames < 100) {
    c->Update();
    ++frames;
    SPixel p = c->Pos();
    // A frame moves the feet by at most 12 pixels, horizontal and vertical distance added
    // together.
    EXPECT_LE(std::abs(p.x - last.x) + std::abs(p.y - last.y), 8 + 4) << frames;
    EXPECT_NE(p, last) << frames;
    last = p;
  }
  EXPECT_EQ(frames, 20);
  c->WalkTo(47, 38, true);
  frames = 0;
  while ((c->X() != 47 || c->Stepping()) && frames < 100) {
    c->Update();
    ++frames;
  }
  // The two walks take 20 + 16 = 36 frames, the total given in the comment above.
  EXPECT_EQ(frames, 16);
}

TEST_F(ObjectLayer, PlayerReportsEachNewCell) {
  CCharacterObj* me = Enter(50, 50);
  sent.Clear();
  me->WalkTo(54, 50, true);
  WalkUntilIdle(me);
  // One command 10 per new cell, four for the walk from x 50 to 54, the last carrying the
  // destination at offsets 1 and 3.
  ASSERT_EQ(sent.Count(10), 4);
  EXPECT_EQ(U16At(*sent.Last(10), 1), 54);
  EXPECT_EQ(U16At(*sent.Last(10), 3), 50);
}

TEST_F(ObjectLayer, WalkGoesRoundAWall) {
  CCharacterObj* me = Enter(60, 80);
  // A wall on row 70 from x 50 to 75 stands between (60, 80) and (60, 60); the walk must go round
  // its end.
  for (int x = 50; x <= 75; ++x) Block(x, 70);
  me->WalkTo(60, 60, true);
  WalkUntilIdle(me);
  EXPECT_EQ(me->X(), 60);
  EXPECT_EQ(me->Y(), 60);
  // A wall across the whole map: the walk ends against it.
  for (int x = 0; x < kMapSide; ++x) Block(x, 50);
  me->WalkTo(60, 40, true);
  WalkUntilIdle(me);
  EXPECT_EQ(me->X(), 60);
  // No way round a row that spans the map, so the player stops on row 51, next to the wall.
  EXPECT_EQ(me->Y(), 51);
}

TEST_F(ObjectLayer, WallOfSixHundredCellsEndsTheWalkWhereItStarted) {
  // A square ring of 600 cells; the player stands inside against it, the destination
  // lies outside: both probes run round the ring and give up.
  int cells = 0;
  // Rows 10 and 160 give 151 cells each and columns 10 and 160 add 149 each between them: 302 +
  // 298 = 600.
  for (int x = 10; x <= 160; ++x) Block(x, 10), Block(x, 160), cells += 2;
  for (int y = 11; y <= 159; ++y) Block(10, y), Block(160, y), cells += 2;
  ASSERT_EQ(cells, 600);
  CCharacterObj* me = Enter(85, 159);
  sent.Clear();
  me->WalkTo(85, 180, true);
  WalkUntilIdle(me);
  EXPECT_EQ(me->X(), 85);
  EXPECT_EQ(me->Y(), 159);
  // No command 10 means the player never left its cell.
  EXPECT_EQ(sent.Count(10), 0);
}

TEST_F(ObjectLayer, KnownAreaClearsOnlyTheNewlyCoveredItems) {
  // Sends an ObjectArea centred on (x, y) that carries the given objects.
  auto area = [&](int x, int y, std::vector<proto::CObjectEntry> objs = {}) {
    proto::sc::ObjectArea m;
    m.x = uint16_t(x);
    m.y = uint16_t(y);
    m.objects = objs;
    world->OnObjectArea(m);
  };
  for (int y = 30; y <= 90; ++y)
    for (int x = 30; x <= 90; ++x) world->SetGroundItem(x, y, 1);
  area(60, 60);
  // The whole 27 x 27 window the first time.
  EXPECT_EQ(world->GroundItem(47, 47), 0);
  EXPECT_EQ(world->GroundItem(73, 73), 0);
  EXPECT_EQ(world->GroundItem(46, 60), 1);
  EXPECT_EQ(world->GroundItem(74, 60), 1);
  for (int y = 30; y <= 90; ++y)
    for (int x = 30; x <= 90; ++x) world->SetGroundItem(x, y, 2);
  // The same centre: nothing cleared, unknown objects added.
  proto::CObjectEntry e;
  e.id = 1700;
  e.x = 65;
  e.y = 65;
  e.kind = 101;
  area(60, 60, {e});
  EXPECT_EQ(world->GroundItem(60, 60), 2);
  EXPECT_NE(world->FindCharacter(1700), nullptr);
  // One cell along x: only column 74, rows 47..73.
  area(61, 60, {e});
  int cleared = 0;
  for (int y = 30; y <= 90; ++y)
    for (int x = 30; x <= 90; ++x)
      if (!world->GroundItem(x, y)) {
        ++cleared;
        // Moving the centre to 61 shifts the window to 48..74, so only column 74 is newly covered.
        EXPECT_EQ(x, 74);
        EXPECT_TRUE(y >= 47 && y <= 73) << y;
      }
  EXPECT_EQ(cleared, 27);
  // Object 1700 came with both areas but exists once.
  EXPECT_EQ(world->CharacterCount(), 1);
}

TEST_F(ObjectLayer, KnownAreaWindowIsClippedToTheMap) {
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) world->SetGroundItem(x, y, 1);
  proto::sc::ObjectArea m;
  m.x = 2;
  m.y = 3;
  // The window around (2, 3) would span -11..15 by -10..16; clipped to the map it covers x 0..15
  // and y 0..16, so (15, 16) is cleared and (16, 16) is not.
  world->OnObjectArea(m);
  EXPECT_EQ(world->GroundItem(0, 0), 0);
  EXPECT_EQ(world->GroundItem(15, 16), 0);
  EXPECT_EQ(world->GroundItem(16, 16), 1);
}

TEST_F(ObjectLayer, CharactersFartherThanThirteenCellsDisappear) {
  Enter(60, 60);
  // Distance counts the larger of the two offsets: (73, 60) and (47, 47) are 13 cells away and
  // stay, while (60, 74) and (46, 60) are 14 away and go once a frame runs.
  ASSERT_NE(world->CreateCharacter(1800, 73, 60, 101, 0, 0), nullptr);
  ASSERT_NE(world->CreateCharacter(1801, 60, 74, 101, 0, 0), nullptr);
  ASSERT_NE(world->CreateCharacter(1802, 47, 47, 101, 0, 0), nullptr);
  ASSERT_NE(world->CreateCharacter(1803, 46, 60, 101, 0, 0), nullptr);
  Frame();
  EXPECT_NE(world->FindCharacter(1800), nullptr);
  EXPECT_EQ(world->FindCharacter(1801), nullptr);
  EXPECT_NE(world->FindCharacter(1802), nullptr);
  EXPECT_EQ(world->FindCharacter(1803), nullptr);
}

TEST_F(ObjectLayer, StageEnteredCreatesThePlayerOnce) {
  world->PlayerBlock().rec = world->Catalog().FindTemplate(1)->Record();
  world->PlayerBlock().rec.Set32(recoff::kClass, 4);
  world->SetStageEntry(0, 40, 41);
  // Sending the request does not count as entering; only the server's answer does.
  world->SendEnterStage();
  EXPECT_FALSE(world->StageEntered());
  proto::sc::StageEntered m;
  m.x = 40;
  m.y = 41;
  world->OnStageEntered(m);
  CCharacterObj* me = world->Player();
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->Id(), kMyId);
  // The figure is the template whose number is the record's class.
  EXPECT_EQ(me->Set(), world->Catalog().FindTemplate(4)->set);
  EXPECT_TRUE(world->StageEntered());
  m.x = 10;
  // A second StageEntered is ignored: the player stays on x 40.
  world->OnStageEntered(m);
  EXPECT_EQ(world->Player()->X(), 40);
}

TEST_F(ObjectLayer, ServerCommandsArriveThroughTheDispatcher) {
  world->InstallCommandOwners();
  LoginAnswers().myId = kMyId;
  world->PlayerBlock().rec = world->Catalog().FindTemplate(0)->Record();
  CMySocket sock;
  Game().gameSocket = &sock;
  // Encodes one message, appends it to the socket's received bytes and dispatches it.
  auto feed = [&](auto m) {
    std::vector<uint8_t> b = proto::EncodeToBytes(m);
    sock.AppendReceived(b.data(), b.size());
    DispatchServerCommand();
  };
  proto::sc::StageEntered s;
  s.x = 30;
  s.y = 31;
  LoginAnswers().stageEntered = false;
  feed(s);
  EXPECT_TRUE(LoginAnswers().stageEntered);
  ASSERT_NE(world->Player(), nullptr);
  proto::sc::ObjectAppear a;
  a.id = 1900;
  a.x = 33;
  a.y = 33;
  a.kind = 101;
  feed(a);
  EXPECT_NE(world->FindCharacter(1900), nullptr);
  proto::sc::ItemLies it;
  it.item = 3;
  it.x = 35;
  it.y = 36;
  feed(it);
  EXPECT_EQ(world->GroundItem(35, 36), 3);
  proto::sc::RecordField f;
  f.id = kMyId;
  // Code 8 is the level, written to both the character's record and the player block.
  f.code = 8;
  f.number = 12;
  feed(f);
  EXPECT_EQ(world->Player()->Record().Level(), 12);
  EXPECT_EQ(world->PlayerBlock().rec.Level(), 12);
  // sock is local, so the game's pointer to it and the installed owners are cleared before the
  // test ends.
  Game().gameSocket = nullptr;
  ResetServerCommandOwners();
}

// ---- Items ---------------------------------------------------------------------------

TEST_F(ObjectLayer, PickingUpSendsCommandFortyOne) {
  CCharacterObj* me = Enter(60, 60);
  world->SetGroundItem(62, 61, 1);
  sent.Clear();
  SPixel p = ScreenOf(62, 61);
  // The click on the item walks the player there; command 41 carries the player id, the item and
  // the cell at offsets 1, 3, 5 and 7.
  Click(p.x, p.y);
  WalkUntilIdle(me);
  const auto* c = sent.Last(41);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(U16At(*c, 1), kMyId);
  EXPECT_EQ(U16At(*c, 3), 1);
  EXPECT_EQ(U16At(*c, 5), 62);
  EXPECT_EQ(U16At(*c, 7), 61);
  // The item enters the inventory only when command 41 comes back.
  EXPECT_EQ(me->Record().Inventory(0), 96);
  int before = me->Record().InventoryCount();
  proto::sc::ItemPicked back;
  back.id = kMyId;
  back.x = 62;
  back.y = 61;
  world->OnItemPicked(back);
  EXPECT_EQ(me->Record().InventoryCount(), before + 1);
  // The item goes into the first free slot, index InventoryCount before the answer, and record
  // report 53 carries 51, that index and the item.
  EXPECT_EQ(me->Record().Inventory(before), 1);
  EXPECT_EQ(world->GroundItem(62, 61), 0);
  const auto* r = sent.Last(53);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ((*r)[1], 51);
  EXPECT_EQ((*r)[2], before);
  EXPECT_EQ(U16At(*r, 3), 1);
}

TEST_F(ObjectLayer, PickingUpBeyondTheCarryingRulesShowsTheMessage) {
  struct Case {
    bool korean;
    int items;   // inventory count
    int ground;  // item on the ground
    const char* text;
  } cases[] = {
      {false, 80, 1, "You have too many items."},
      {false, 5, 5, "You have too heavy items."},
      {true, 80, 1, "더 이상 가질 수 없습니다."},
  };
  for (const Case& k : cases) {
    // Clears the previous case's player so Enter creates a new one.
    world->RemoveAllCharacters();
    korean = k.korean;
    CCharacterObj* me = Enter(60, 60);
    for (int i = 0; i < kInventorySlots; ++i) me->Record().SetInventory(i, i < k.items ? 3 : 0);
    world->SetGroundItem(61, 60, uint16_t(k.ground));
    sent.Clear();
    // The walk ends without command 41; only the message shows.
    me->GoPickUp(61, 60, true);
    WalkUntilIdle(me);
    EXPECT_EQ(sent.Count(41), 0) << k.text;
    EXPECT_EQ(SystemLine(), k.text);
    // Shown for 200 draws, counting from the frame that showed it.
    EXPECT_GE(world->SystemMessageTicks(), 195);
  }
}

TEST_F(ObjectLayer, ItemPickedWithAFullInventoryChangesNothing) {
  CCharacterObj* me = Enter(60, 60);
  for (int i = 0; i < kInventorySlots; ++i) me->Record().SetInventory(i, 3);
  world->SetGroundItem(60, 61, 1);
  sent.Clear();
  proto::sc::ItemPicked m;
  m.id = kMyId;
  m.x = 60;
  m.y = 61;
  world->OnItemPicked(m);
  // The answer finds no free slot, so the item stays on the ground and the player is left idle
  // with nothing pending.
  EXPECT_EQ(world->GroundItem(60, 61), 1);
  EXPECT_TRUE(sent.commands.empty());
  EXPECT_EQ(me->Action(), kActIdle);
  EXPECT_FALSE(me->HasPending());
}

TEST_F(ObjectLayer, OthersPickingUpClearTheCellAndWalkThere) {
  Enter(60, 60);
  CCharacterObj* c = world->CreateCharacter(1500, 64, 64, 101, 12, 0);
  world->SetGroundItem(66, 64, 2);
  proto::sc::ItemPicked m;
  m.id = 1500;
  m.x = 66;
  m.y = 64;
  world->OnItemPicked(m);
  // Another character's pick-up clears the cell at once, then walks that character onto it.
  EXPECT_EQ(world->GroundItem(66, 64), 0);
  WalkUntilIdle(c);
  EXPECT_EQ(c->X(), 66);
}

struct DropCase {
  const char* name;
  int item;
  bool blockCell, occupyCell, noTile, overPlayer;
  // The code of the single command expected, or 0 when none is sent.
  int sentCommand;  // 0: nothing sent
  bool stillCarried;
};

TEST_F(ObjectLayer, DroppingAndGiving) {
  const DropCase cases[] = {
      {"drop", 1, false, false, false, false, 42, true},
      {"blocked cell", 1, true, false, false, false, 0, true},
      {"occupied cell", 1, false, true, false, false, 0, true},
      {"no tile", 1, false, false, true, false, 0, true},
      {"give only, dropped", 2, false, false, false, false, 0, false},
      {"drop only", 3, false, false, false, false, 42, true},
      {"give", 1, false, false, false, true, 46, true},
      {"give only, given", 2, false, false, false, true, 46, true},
      {"drop only, given", 3, false, false, false, true, 0, false},
      {"neither", 4, false, false, false, false, 0, false},
  };
  for (const DropCase& k : cases) {
    // Each case runs on a fresh fixture through SetUp and TearDown; the last SetUp leaves the
    // fixture set up for the TearDown that runs after the test.
    SetUp();
    CCharacterObj* me = Enter(60, 60);
    me->Record().SetInventory(0, uint16_t(k.item));
    MouseCursor().TakeItem(k.item, CMouseCursor::kFromInventory, 0);
    // The slot is cleared by hand so that the item exists only on the pointer.
    me->Record().SetInventory(0, 0);
    int tx = 63, ty = 58;
    if (k.overPlayer) {
      // Another player stands in front of the target cell, its picture over it.
      world->CreateCharacter(300, 64, 59, 1, 0, 0);
    }
    if (k.blockCell) {
      Block(tx, ty);
    }
    if (k.occupyCell) world->CreateCharacter(1500, tx, ty, 101, 0, 0);
    if (k.noTile) {
      SMapBackground map;
      map.Resize(kMapSide, kMapSide);
      for (auto& f : map.flags) f = kCellTile;
      // Every cell has a tile except the target.
      map.flags[map.At(tx, ty)] = 0;
      bg->SetMap(map);
    }
    Frame();  // draws, so the other player's picture is known
    SPixel p = ScreenOf(tx, ty);
    Pointer(p.x, p.y);
    Frame();
    if (k.overPlayer) {
      ASSERT_NE(world->Hovered(), nullptr) << k.name;
    }
    sent.Clear();
    Click(p.x, p.y);
    Frame();
    if (k.sentCommand) {
      ASSERT_EQ(sent.commands.size(), 1u) << k.name;
      EXPECT_EQ(sent.commands[0][0], k.sentCommand) << k.name;
      // The pending target holds the target's x, 63.
      EXPECT_EQ(MouseCursor().GetPendingTarget(), tx) << k.name;
    } else {
      EXPECT_TRUE(sent.commands.empty()) << k.name;
    }
    EXPECT_EQ(MouseCursor().GetItem() != 0, k.stillCarried) << k.name;
    if (!k.stillCarried) {
      EXPECT_EQ(me->Record().Inventory(0), k.item) << k.name;
    }
    // A release after a sent drop leaves the item on the pointer.
    Click(p.x, p.y, kMouseLUp);
    Frame();
    if (k.sentCommand) {
      EXPECT_EQ(MouseCursor().GetItem(), k.item) << k.name;
    }
    TearDown();
  }
  SetUp();
}

TEST_F(ObjectLayer, DropAnswers) {
  CCharacterObj* me = Enter(60, 60);
  for (bool accepted : {true, false}) {
    MouseCursor().Reset();
    for (int i = 0; i < kInventorySlots; ++i) me->Record().SetInventory(i, 0);
    me->Record().SetInventory(0, 1);
    me->Record().SetInventory(1, 3);
    // Slot 0 holds 1 and slot 1 holds 3; the carried item 1 leaves slot 0 empty.
    MouseCursor().TakeItem(1, CMouseCursor::kFromInventory, 0);
    me->Record().SetInventory(0, 0);
    world->DropCarried(ScreenOf(62, 62).x, ScreenOf(62, 62).y);
    ASSERT_EQ(MouseCursor().GetPendingTarget(), 62);
    sent.Clear();
    CommandRing().Clear();
    if (accepted) {
      world->OnDropAccepted();
      EXPECT_EQ(world->GroundItem(62, 62), 1);
      // On acceptance the item lies on the ground and the rest of the inventory moves up, so 3 now
      // fills slot 0; 1 is posted to the command ring and record report 57 is sent.
      EXPECT_EQ(me->Record().Inventory(0), 3);
      int n = 0;
      ASSERT_TRUE(CommandRing().Read(&n));
      EXPECT_EQ(n, 1);
      ASSERT_NE(sent.Last(53), nullptr);
      EXPECT_EQ((*sent.Last(53))[1], 57);
    } else {
      // The ground cell is emptied by hand so the check below shows that a refusal puts nothing
      // there.
      world->SetGroundItem(62, 62, 0);
      world->OnDropRefused();
      EXPECT_EQ(world->GroundItem(62, 62), 0);
      EXPECT_EQ(me->Record().Inventory(0), 1);
      EXPECT_TRUE(sent.commands.empty());
    }
    EXPECT_EQ(MouseCursor().GetItem(), 0);
    EXPECT_EQ(MouseCursor().GetPendingTarget(), 0);
  }
}

TEST_F(ObjectLayer, GiftAnswersAndTheirMessages) {
  CCharacterObj* me = Enter(60, 60);
  struct Case {
    bool korean, accepted;
    int item;
    const char* text;
  } cases[] = {
      {true, true, 1, "검을 주었습니다."},  // 검 ends in a consonant
      {true, true, 3, "물약을 주었습니다."},
      {true, true, 2, "방패를 주었습니다."},
      {false, true, 1, "A Sword is transfered."},
      {true, false, 1, "더 이상 받을 수 없습니다."},
      {false, false, 1, "A item is not transfered."},
  };
  for (const Case& k : cases) {
    korean = k.korean;
    MouseCursor().Reset();
    for (int i = 0; i < kInventorySlots; ++i) me->Record().SetInventory(i, 0);
    me->Record().SetInventory(0, uint16_t(k.item));
    MouseCursor().TakeItem(k.item, CMouseCursor::kFromInventory, 0);
    me->Record().SetInventory(0, 0);
    MouseCursor().SetPendingTarget(61, 61);
    if (k.accepted)
      world->OnGiftAccepted();
    else
      world->OnGiftRefused();
    EXPECT_EQ(SystemLine(), k.text);
    // Each answer shows its message for 60 ticks and empties the pointer; a refused gift returns
    // the item to slot 0.
    EXPECT_EQ(world->SystemMessageTicks(), 60);
    EXPECT_EQ(MouseCursor().GetItem(), 0);
    EXPECT_EQ(me->Record().Inventory(0), k.accepted ? 0 : k.item);
  }
}

TEST_F(ObjectLayer, ReceivingAGift) {
  CCharacterObj* me = Enter(60, 60);
  CCharacterObj* giver = world->CreateCharacter(300, 61, 61, 1, 0, 0);
  giver->Record().SetName("Alf");
  korean = false;
  struct Case {
    int count, item;
    int answer;
  } cases[] = {{5, 1, 47}, {79, 1, 47}, {80, 1, 48}, {5, 5, 48}};
  for (const Case& k : cases) {
    for (int i = 0; i < kInventorySlots; ++i) me->Record().SetInventory(i, i < k.count ? 3 : 0);
    sent.Clear();
    // Clears the previous case's message.
    world->ShowSystemMessage("", 0);
    proto::sc::GiftOffer g;
    g.giver = 300;
    g.item = uint16_t(k.item);
    world->OnGiftOffer(g);
    ASSERT_NE(sent.Last(k.answer), nullptr) << k.count;
    EXPECT_EQ(U16At(*sent.Last(k.answer), 1), 300);
    if (k.answer == 47) {
      // The gift is stored at index count, the first free slot.
      EXPECT_EQ(me->Record().Inventory(k.count), k.item);
      EXPECT_EQ(SystemLine(), "Alf has presented a Sword.");
      ASSERT_NE(sent.Last(53), nullptr);
      EXPECT_EQ((*sent.Last(53))[1], 51);
      EXPECT_EQ((*sent.Last(53))[2], k.count);
      // The record field goes before the answer.
      EXPECT_EQ(sent.Codes(), (std::vector<int>{53, 47}));
    } else {
      EXPECT_EQ(me->Record().InventoryCount(), k.count);
      EXPECT_EQ(sent.Codes(), (std::vector<int>{48}));
    }
  }
}

// ---- Exits, clicks, transitions -------------------------------------------------------

TEST_F(ObjectLayer, StageExitChecksTheLevel) {
  struct Case {
    int level;
    bool leaves;
  } cases[] = {{14, false}, {15, true}};
  for (const Case& k : cases) {
    world->RemoveAllCharacters();
    world->Messages().Clear();
    // Enter takes a level and a stage after the cell; the exit lies at (177, 384), and the step to
    // 383 must not trigger it.
    CCharacterObj* me = Enter(177, 380, k.level, 1);
    me->WalkTo(177, 383, true);
    WalkUntilIdle(me);
    EXPECT_FALSE(world->TransitionRunning());
    EXPECT_TRUE(LastMessage().empty());
    me->WalkTo(177, 384, true);
    WalkUntilIdle(me);
    EXPECT_EQ(world->TransitionRunning(), k.leaves) << k.level;
    if (!k.leaves) {
      EXPECT_EQ(LastMessage(), "이지역은 레벨 15이상인 분만 이동 가능 합니다.");
    }
    // Ends any transition so the next case starts without one.
    world->FinishTransition();
  }
}

TEST_F(ObjectLayer, StageMoveWaitsForTheEntryAndEscapeQuits) {
  Enter(60, 60, 1, 0);
  sent.Clear();
  world->StartTransition(kTransStageMove, 1, 163, 136);
  EXPECT_TRUE(world->Player()->frozen);
  // Nothing is sent for 25 frames; the 26th leaves the stage with command 5 and asks for the new
  // one with command 3, which carries 2 and the x 163.
  Frame(25);
  EXPECT_TRUE(sent.commands.empty());
  Frame();
  // Entry: leave the stage, characters gone, enter the new one.
  EXPECT_EQ(sent.Codes(), (std::vector<int>{5, 3}));
  EXPECT_EQ((*sent.Last(3))[1], 2);
  EXPECT_EQ(U16At(*sent.Last(3), 2), 163);
  EXPECT_EQ(world->CharacterCount(), 0);
  EXPECT_EQ(world->Stage(), 1);
  // The transition keeps running until the server answers, however long that takes.
  Frame(200);
  EXPECT_TRUE(world->TransitionRunning());
  // The screen is black but for the message, which blinks.
  EXPECT_FALSE(Game().closeRequested);
  // While it runs, the key with scan code 1 requests that the game close.
  InputKeyDown(1, 0);
  Frame();
  EXPECT_TRUE(Game().closeRequested);
  InputKeyUp(1);
  // Command 3 ends it.
  proto::sc::StageEntered m;
  m.x = 163;
  m.y = 136;
  // The answer ends the transition, unfreezes the player and places it on the cell it gives.
  world->OnStageEntered(m);
  EXPECT_FALSE(world->TransitionRunning());
  ASSERT_NE(world->Player(), nullptr);
  EXPECT_FALSE(world->Player()->frozen);
  EXPECT_EQ(world->Player()->X(), 163);
}

TEST_F(ObjectLayer, LeftPressesAreLimitedToOneIn250Ms) {
  CCharacterObj* me = Enter(60, 60);
  // A walk asked for mid-step starts when the step ends.
  auto settle = [&] {
    // Runs up to 20 frames until a walk requested mid-step has begun.
    for (int i = 0; i < 20 && me->HasPending(); ++i) Frame();
  };
  SPixel a = ScreenOf(63, 60);
  Click(a.x, a.y);
  Frame();
  settle();
  EXPECT_EQ(me->Destination(), (SCell{63, 60}));
  // 66 ms after the first (the fixture's frames are 33 ms apart).
  Frame();
  SPixel b = ScreenOf(57, 60);
  Click(b.x, b.y);
  Frame();
  // The press that came too soon leaves nothing pending.
  EXPECT_FALSE(me->HasPending());
  settle();
  EXPECT_EQ(me->Destination(), (SCell{63, 60}));
  // Eight more frames, about 264 ms, put the next press past the limit.
  Frame(8);
  b = ScreenOf(57, 60);
  Click(b.x, b.y);
  Frame();
  settle();
  EXPECT_EQ(me->Destination(), (SCell{57, 60}));
}

TEST_F(ObjectLayer, ClickingCharacters) {
  CCharacterObj* me = Enter(60, 60, 1, 0);
  CCharacterObj* shop = world->CreateCharacter(1400, 63, 57, 9001, 0, 0);
  CCharacterObj* beast = world->CreateCharacter(1401, 57, 63, 101, 0, 0);
  CCharacterObj* other = world->CreateCharacter(301, 63, 63, 1, 0, 0);
  Frame();
  // Points 20 pixels above the character's cell, hovers for a frame so it is known to be under the
  // pointer, clicks, then runs 8 frames so the next click is not held back by the press limit.
  auto clickOn = [&](CCharacterObj* c, bool ctrl) {
    if (ctrl) InputKeyDown(kScanCtrl, 0);
    SPixel p = ScreenOf(c->X(), c->Y());
    Pointer(p.x, p.y - 20);
    Frame();
    Click(p.x, p.y - 20);
    Frame();
    if (ctrl) InputKeyUp(kScanCtrl);
    Frame(8);
  };
  CommandRing().Clear();
  clickOn(shop, false);
  int n = 0;
  ASSERT_TRUE(CommandRing().Read(&n));
  // The shop's click posts 75, then its kind, 9001.
  EXPECT_EQ(n, 75);
  ASSERT_TRUE(CommandRing().Read(&n));
  EXPECT_EQ(n, 9001);
  // A player on stage 0 cannot be challenged.
  world->Messages().Clear();
  clickOn(other, true);
  EXPECT_EQ(LastMessage(), "유라시아 북부에서는 사용자 간의 전투가 불가능합니다.");
  // A monster can: the player walks up and sends command 24.
  sent.Clear();
  clickOn(beast, true);
  WalkUntilIdle(me);
  ASSERT_NE(sent.Last(24), nullptr);
  // Command 24 carries the monster's id at offset 3.
  EXPECT_EQ(U16At(*sent.Last(24), 3), 1401);
}

TEST_F(ObjectLayer, ApproachEndsInAnAnnouncedAttack) {
  CCharacterObj* me = Enter(60, 60);
  CCharacterObj* beast = world->CreateCharacter(1401, 64, 60, 101, 0, 0);
  sent.Clear();
  me->Approach(beast->Id(), true);
  int frames = WalkUntilIdle(me);
  EXPECT_LT(frames, 200);
  // The approach stops within one cell of the target, counting the larger offset, and sends
  // command 20 exactly once.
  EXPECT_LE(std::max(std::abs(me->X() - 64), std::abs(me->Y() - 60)), 1);
  ASSERT_NE(sent.Last(20), nullptr);
  EXPECT_EQ(U16At(*sent.Last(20), 1), 1401);
  EXPECT_EQ(sent.Count(20), 1);
}

TEST_F(ObjectLayer, BattleMarksAndDeathMatches) {
  struct Case {
    int stage, level;
    uint16_t mark;
    int message;  // 0: command 27 sent
  } cases[] = {{1, 9, 20001, 77}, {1, 10, 20001, 0}, {0, 30, 500, 22}, {1, 1, 500, 0}};
  for (const Case& k : cases) {
    world->RemoveAllCharacters();
    // Removes the previous case's marker as well as its characters.
    world->ClearStageObjects();
    world->Messages().Clear();
    Enter(60, 60, k.level, k.stage);
    proto::sc::MarkAppear m;
    m.mark = k.mark;
    m.x = 63;
    m.y = 57;
    world->OnMarkAppear(m);
    CMarkerObj* mark = world->FindMarker(k.mark);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->Kind(), k.mark > 20000 ? 61 : 60);
    // A marker's name is its number as text.
    EXPECT_EQ(std::string(mark->Name()), std::to_string(k.mark));
    Frame();
    SPixel p = ScreenOf(63, 57);
    Pointer(p.x, p.y - 10);
    Frame();
    ASSERT_NE(world->HoveredMarker(), nullptr);
    sent.Clear();
    InputKeyDown(kScanCtrl, 0);
    Click(p.x, p.y - 10);
    Frame();
    InputKeyUp(kScanCtrl);
    Frame(8);
    if (k.message) {
      EXPECT_EQ(sent.Count(27), 0) << k.mark << " level " << k.level;
      EXPECT_EQ(LastMessage(), LoadGameString(k.message));
    } else {
      ASSERT_EQ(sent.Count(27), 1) << k.mark << " level " << k.level;
      EXPECT_EQ(U16At(*sent.Last(27), 3), k.mark);
    }
    proto::sc::MarkRemove r;
    r.mark = k.mark;
    world->OnMarkRemove(r);
    EXPECT_EQ(world->FindMarker(k.mark), nullptr);
  }
}

TEST_F(ObjectLayer, ServiceFiguresPostTheirClass) {
  Enter(200, 300);
  world->CreateServiceFigures();
  // Five service figures are created.
  EXPECT_EQ(world->MarkerCount(), 5);
  // Move next to the one at (198, 268).
  world->RemoveAllCharacters();
  Enter(198, 272);
  Frame();
  SPixel p = ScreenOf(198, 268);
  Pointer(p.x, p.y - 10);
  Frame();
  CommandRing().Clear();
  Click(p.x, p.y - 10);
  Frame();
  int n = 0;
  ASSERT_TRUE(CommandRing().Read(&n));
  EXPECT_EQ(n, 75);
  ASSERT_TRUE(CommandRing().Read(&n));
  // The figure at (198, 268) posts 75 and then 51.
  EXPECT_EQ(n, 51);
}

TEST_F(ObjectLayer, BoardsPostTheirWindows) {
  struct Case {
    const char* instance;
    std::vector<int> commands;
  } cases[] = {{"NoticeBoard", {49}},  {"bugboard", {50}},     {"FreeBoard", {48}},
               {"RankingBoard", {89}}, {"EVENT002", {75, 53}}, {"Fountain", {}}};
  for (const Case& k : cases) {
    world->RemoveAllCharacters();
    world->ClearStageObjects();
    SMapObject o;
    o.sprite = "house";
    o.x = 64;
    o.y = 56;
    o.instance = k.instance;
    ASSERT_NE(world->CreateMapObject(o), nullptr);
    CCharacterObj* me = Enter(60, 60);
    Frame();
    SPixel p = ScreenOf(64, 56);
    Pointer(p.x, p.y - 40);
    Frame();
    ASSERT_NE(world->HoveredMapObject(), nullptr) << k.instance;
    EXPECT_EQ(world->CursorFrame(), kCursorMapObject);
    CommandRing().Clear();
    Click(p.x, p.y - 40);
    Frame();
    std::vector<int> got;
    int n;
    while (CommandRing().Read(&n)) got.push_back(n);
    EXPECT_EQ(got, k.commands) << k.instance;
    // Any other map object: the click walks.
    if (k.commands.empty()) {
      EXPECT_NE(me->Action(), kActIdle);
    }
    Frame(8);
  }
}

TEST_F(ObjectLayer, CursorFrameFollowsWhatIsUnderThePointer) {
  Enter(60, 60);
  SMapObject o;
  o.sprite = "house";
  o.x = 66;
  o.y = 58;
  world->CreateMapObject(o);
  // A character standing in front of the building.
  world->CreateCharacter(1500, 66, 59, 101, 0, 0);
  Frame();
  SPixel p = ScreenOf(66, 59);
  Pointer(p.x, p.y - 20);
  Frame();
  // A character in front of the building takes the pointer first; the world's cursor frame and the
  // game's agree.
  EXPECT_EQ(world->CursorFrame(), kCursorObject);
  EXPECT_EQ(CursorFrame(), kCursorObject);
  EXPECT_NE(world->Hovered(), nullptr);
  // Beside the character, on the building.
  Pointer(p.x + 50, p.y - 60);
  Frame();
  EXPECT_EQ(world->CursorFrame(), kCursorMapObject);
  // Nothing: the world's default; Ctrl held: choosing.
  Pointer(5, 5);
  Frame();
  EXPECT_EQ(world->CursorFrame(), kCursorWorld);
  InputKeyDown(kScanCtrl, 0);
  Frame();
  // Over nothing the world's default frame shows, and holding Ctrl switches it to choosing a
  // target.
  EXPECT_EQ(world->CursorFrame(), kCursorTarget);
  InputKeyUp(kScanCtrl);
}

TEST_F(ObjectLayer, HoverAsksForTheNameOnce) {
  Enter(60, 60);
  world->CreateCharacter(301, 63, 63, 1, 0, 0);
  Frame();
  SPixel p = ScreenOf(63, 63);
  sent.Clear();
  Pointer(p.x, p.y - 20);
  Frame(3);
  // Within three frames of hovering, command 52 is sent once, with the id at offset 1 and 1 in
  // byte 3.
  ASSERT_EQ(sent.Count(52), 1);
  EXPECT_EQ(U16At(*sent.Last(52), 1), 301);
  EXPECT_EQ((*sent.Last(52))[3], 1);
  Game().operatorMode = true;
  world->CreateCharacter(302, 57, 63, 1, 0, 0);
  Frame();
  sent.Clear();
  SPixel q = ScreenOf(57, 63);
  Pointer(q.x, q.y - 20);
  Frame();
  // In operator mode hovering a new character sends three requests.
  EXPECT_EQ(sent.Count(52), 3);
  Game().operatorMode = false;
}

TEST_F(ObjectLayer, DoubleClickAsksForTheProfile) {
  Enter(60, 60);
  world->CreateCharacter(301, 63, 63, 1, 0, 0);
  Frame();
  SPixel p = ScreenOf(63, 63);
  Pointer(p.x, p.y - 20);
  Frame();
  sent.Clear();
  CommandRing().Clear();
  Click(p.x, p.y - 20, kMouseLDbl);
  Frame();
  std::vector<int> codes;
  for (const auto& c : sent.commands)
    if (c[0] == 52) codes.push_back(c[3]);
  // The double-click sends command 52 six times with these codes in byte 3, command 101 with 1 in
  // byte 1, and posts 12.
  EXPECT_EQ(codes, (std::vector<int>{7, 30, 30, 33, 34, 29}));
  ASSERT_NE(sent.Last(101), nullptr);
  EXPECT_EQ((*sent.Last(101))[1], 1);
  int n = 0;
  ASSERT_TRUE(CommandRing().Read(&n));
  EXPECT_EQ(n, 12);
  // With the profile window open only command 12 is posted.
  WorldServices().profileWindowOpen = [] { return true; };
  sent.Clear();
  Click(p.x, p.y - 20, kMouseLDbl);
  Frame();
  EXPECT_EQ(sent.Count(52), 0);
  ASSERT_TRUE(CommandRing().Read(&n));
  EXPECT_EQ(n, 12);
}

TEST_F(ObjectLayer, PlayClockAgesThePlayer) {
  CCharacterObj* me = Enter(60, 60);
  me->Record().Set32(recoff::kAge, 3);
  int monthly = 0;
  WorldServices().kingdomMonthlyStep = [&] { ++monthly; };
  sent.Clear();
  // Each 1800 frames add one year of age; the step to 4 sends nothing and the step to 5 sends one
  // record report with 7 in byte 1.
  Frame(1800);
  EXPECT_EQ(me->Record().Age(), 4);
  EXPECT_EQ(sent.Count(53), 0);
  Frame(1800);
  EXPECT_EQ(me->Record().Age(), 5);
  ASSERT_EQ(sent.Count(53), 1);
  EXPECT_EQ((*sent.Last(53))[1], 7);
  EXPECT_EQ(monthly, 0);
  me->Record().Set32(recoff::kAge, 240);
  Frame(1800);
  // The step from age 240 to 241 also runs the kingdom's monthly step, once.
  EXPECT_EQ(monthly, 1);
  EXPECT_EQ(me->Record().Age(), 241);
}

TEST_F(ObjectLayer, RegenerationOutsideAndInTheSanctuary) {
  CCharacterObj* me = Enter(60, 60);
  int maxHp = MaxHP(me->Record());
  me->Record().Set32(recoff::kHp, 10);
  Frame(24 * 30);
  int once = me->Record().HP();
  // 24 seconds of frames restore max(1, maxHp / 25): 4 for a maximum of 100, 1 for a maximum of
  // 20.
  EXPECT_EQ(once, 10 + std::max(1, maxHp / 25));
  // Inside the sanctuary every 8 seconds, with the message on arrival.
  world->RemoveAllCharacters();
  world->Messages().Clear();
  me = Enter(200, 240);
  // Entering inside the sanctuary directly shows no message; only walking into it, from 189 to
  // 190, shows string 37.
  EXPECT_TRUE(LastMessage().empty());
  world->RemoveAllCharacters();
  me = Enter(189, 240);
  me->Record().Set32(recoff::kHp, 10);
  me->WalkTo(190, 240, true);
  WalkUntilIdle(me);
  EXPECT_EQ(LastMessage(), LoadGameString(37));
  int hp = me->Record().HP();
  Frame(8 * 30);
  EXPECT_GT(me->Record().HP(), hp);
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

TEST_F(ObjectLayer, AnAttackStepsSoundStartsOnceAsTheStepBegins) {
  std::vector<std::string> played;
  WorldServices().playSound = [&](const char* name) { played.push_back(name); };
  CCharacterObj* me = Enter(60, 60);
  CCharacterObj* beast = world->CreateCharacter(1401, 62, 60, 101, 0, 0);
  me->Approach(beast->Id(), true);
  // Runs until the first sound plays, then 60 more frames, so a sound repeated on a later frame of
  // the attack would be counted.
  for (int i = 0; i < 200 && played.empty(); ++i) Frame();
  Frame(60);
  int swings = 0;
  for (const std::string& n : played)
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".WAV") == 0) ++swings;
  std::string all;
  for (const std::string& n : played) all += n + " ";
  // The swing sits on one step of the attack, which lasts several frames.
  EXPECT_EQ(swings, 1) << all;
}

}  // namespace
}  // namespace kv::test
