// The back end's rules for kept values, made by tools/field-rules from src/rules: change them
// there and run scripts/field-rules. A test fails when this file and the back end differ.
import type { FieldRule } from './fieldCheck';

export const FIELD_TEXTS = {
  colour: "Enter a colour as #rrggbb, such as #f0d9b5",
  host: "Enter a host name or address, such as localhost or 192.168.1.20",
  control: "Take out the tabs, line breaks and other control characters",
  marks: "Take out some of the marks stacked on the letters",
  triggerTaken: "{trigger} is already taken by {owner}",
} as const;

export const NAME_BYTES_PER_CHARACTER = 64;

export const FIELD_RULES = {
  hookName: { kind: "name", max: 40, blank: "Enter a name for the hook" },
  automationName: { kind: "name", max: 40, blank: "Enter a name for the automation" },
  sectionName: { kind: "name", max: 40, blank: "Enter a name for the section" },
  sectionSubtitle: { kind: "name", max: 80 },
  timelineName: { kind: "name", max: 60 },
  timerName: { kind: "name", max: 40 },
  rewardTitle: { kind: "name", max: 45, blank: "Enter a title for the reward" },
  rewardPrompt: { kind: "name", max: 200 },
  obsName: { kind: "name", max: 100 },
  projectName: { kind: "name", max: 40, blank: "Enter a name for the project" },
  projectDescription: { kind: "name", max: 200 },
  taskTitle: { kind: "name", max: 120, blank: "Enter the task" },
  obsPort: { kind: "whole", min: 1, max: 65535 },
  outputDimension: { kind: "whole", min: 1, max: 4096 },
  canvasDimension: { kind: "whole", min: 1, max: 16384 },
  rewardCost: { kind: "whole", min: 1, max: 2147483647, grouped: true },
  cooldownSeconds: { kind: "whole", min: 0, max: 86400 },
  hookDuration: { kind: "whole", min: 0, max: 86400 },
  hookMinimum: { kind: "whole", min: 0, max: 1000000 },
  chessVotingSeconds: { kind: "whole", min: 5, max: 120 },
  chessCooldownSeconds: { kind: "whole", min: 0, max: 300 },
  followMinutes: { kind: "whole", min: 0, max: 10080 },
  wordGuesses: { kind: "whole", min: 1, max: 10 },
  winnerPoints: { kind: "whole", min: 0, max: 1000000 },
  streamMinutes: { kind: "whole", min: 1, max: 10080 },
  percent: { kind: "whole", min: 0, max: 100 },
  hue: { kind: "whole", min: 0, max: 360 },
  revertSeconds: { kind: "whole", min: 0, max: 86400 },
  timerDays: { kind: "whole", min: 0, max: 365 },
  timerDurationPart: { kind: "whole", min: 0, max: 999 },
  timerDuration: { kind: "whole", min: 0, max: 35193339 },
  watchTrigger: { kind: "trigger", example: "!watch", max: 24 },
  chessTrigger: { kind: "trigger", example: "!move", max: 24 },
  wordTrigger: { kind: "trigger", example: "!guess", max: 24 },
  commandTrigger: { kind: "trigger", example: "!hello", max: 24 },
  colour: { kind: "colour" },
  obsHost: { kind: "host", max: 253 },
  chatMessage: { kind: "name", max: 500 },
  commandResponse: { kind: "name", max: 500 },
  commandDescription: { kind: "name", max: 200 },
  fontSize: { kind: "whole", min: 24, max: 96 },
  waitMilliseconds: { kind: "whole", min: 0, max: 86400000, grouped: true },
  overlayPosition: { kind: "whole", min: 0, max: 7680 },
  overlaySize: { kind: "whole", min: 1, max: 7680 },
  queueSize: { kind: "whole", min: 1, max: 1000 },
} as const satisfies Record<string, FieldRule>;

export const SHORTCUT_RULE = {
  refused: "Add Ctrl, Alt or Super to this key",
  loneFunctionKeys: 24,
  loneKeys: ["Pause", "MediaPlayPause", "MediaTrackNext", "MediaTrackPrevious"],
} as const;
