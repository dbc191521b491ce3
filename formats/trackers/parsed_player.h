// The players whose module is read whole and checked before anything plays
// (PSM, GTR, FTC): a record of the module, shared by the player state, and the
// either-chip operations built from the format's own four functions.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "core/module_bytes.h"
#include "formats/chip_module.h"

// `parse` reads a module (none when the bytes are not one), `start` makes a player
// at the song's start (silent without a module), `play` plays one frame on a chip,
// `describe` fills the length, loop frame and texts.
template <class Module, class Player, std::optional<Module> (*parse)(ModuleBytes),
          Player (*start)(std::shared_ptr<const Module>), void (*play)(const ChipModule&, Player&),
          void (*describe)(const Module&, ModuleBytes, ModuleInfo&)>
struct ParsedChipPlayer {
    static void start_module(const ChipModule& target) {
        target.state.reset();
        std::shared_ptr<const Module> module;
        // Bytes chosen by their extension that are no module play silence.
        if (auto parsed = parse(ModuleBytes(target.module.data(), target.size)))
            module = std::make_shared<const Module>(std::move(*parsed));
        target.state = start(std::move(module));
        target.start_chip();
    }
    static void play_module(const ChipModule& target) {
        if (Player* player = target.template state_as<Player>()) play(target, *player);
    }
    static void describe_module(const ChipModule& target, ModuleInfo& info) {
        const ModuleBytes file(target.file_data.data(), target.size);
        if (const auto module = parse(file)) describe(*module, file, info);
    }
    static constexpr ChipPlayer chip_player = {start_module, play_module, describe_module};
};
