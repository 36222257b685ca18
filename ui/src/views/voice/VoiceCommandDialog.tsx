import { useState } from 'react';
import { Wand2 } from 'lucide-react';
import { Button } from '../../shell/controls';
import { Dialog } from '../../shared/Dialog';
import { CheckedTextInput, WholeNumberField, useFieldChecks } from '../../shared/CheckedField';
import { readRule, ruleRoom } from '../../shared/fieldCheck';
import { FIELD_RULES } from '../../shared/fieldRules';
import { FALLBACK_SCENES, defaultActionValue } from './voiceLogic';
import type { VoiceCommand } from './voiceLogic';

const BRIGHTNESS_RANGE = { min: 0, max: 100 };
const readPhrase = (text: string) => readRule(FIELD_RULES.voicePhrase, text);

export type CommandDraft = Pick<VoiceCommand, 'trigger' | 'actionType' | 'actionValue'>;

const OBS_OPTIONS: [string, string][] = [
  ['start_stream', 'Start Streaming'], ['stop_stream', 'Stop Streaming'], ['mute_mic', 'Mute Microphone'], ['unmute_mic', 'Unmute Microphone'],
];

export function VoiceCommandDialog({ editing, sceneNames, obsConnected, onCancel, onSubmit }: {
  editing: VoiceCommand | null; sceneNames: string[]; obsConnected: boolean;
  onCancel: () => void; onSubmit: (draft: CommandDraft) => void;
}) {
  const [trigger, setTrigger] = useState(editing?.trigger ?? '');
  const [actionType, setActionType] = useState(editing?.actionType ?? 'switch_scene');
  const [actionValue, setActionValue] = useState(editing?.actionValue ?? defaultActionValue('switch_scene', sceneNames));
  const checks = useFieldChecks();
  const ready = trigger.trim() !== '' && actionValue.trim() !== '' && !checks.invalid;
  const scenes = sceneNames.length > 0 ? sceneNames : FALLBACK_SCENES;

  const chooseType = (type: string) => {
    setActionType(type);
    setActionValue(defaultActionValue(type, sceneNames));
  };

  return (
    <Dialog closeOnOutside={false}
      title={editing ? 'Edit Command' : 'Add Voice Command'}
      subtitle={editing ? 'Modify voice trigger and action' : 'Create a new voice-activated command'}
      icon={<Wand2 size={20} />} onClose={onCancel}
      onSubmit={() => { if (ready) onSubmit({ trigger, actionType, actionValue }); }}
      footer={<>
        <Button variant="secondary" onClick={onCancel}>Cancel</Button>
        <Button disabled={!ready} onClick={() => onSubmit({ trigger, actionType, actionValue })}>{editing ? 'Save Changes' : 'Add Command'}</Button>
      </>}
    >
      <div className="form-group">
        <label className="input-label">Voice Trigger</label>
        <CheckedTextInput label="Voice Trigger" placeholder="e.g., switch to main" checks={checks}
          read={readPhrase} room={ruleRoom(FIELD_RULES.voicePhrase)} hint="What you'll say after 'Hey Corvane'"
          value={trigger} onChange={setTrigger} />
      </div>
      <div className="form-group">
        <label className="input-label" htmlFor="voice-action-type">Action Type</label>
        <select id="voice-action-type" className="select-input" value={actionType} onChange={(e) => chooseType(e.target.value)}>
          <option value="switch_scene">Switch Scene</option>
          <option value="obs_control">OBS Control</option>
          <option value="hue_control">Light Control</option>
        </select>
      </div>
      <div className="form-group">
        {actionType === 'switch_scene' && <>
          <label className="input-label" htmlFor="voice-action-value">Scene</label>
          <select id="voice-action-value" className="select-input" value={actionValue} onChange={(e) => setActionValue(e.target.value)}>
            {!scenes.includes(actionValue) && <option value={actionValue}>{actionValue}</option>}
            {scenes.map((name) => <option key={name} value={name}>{name}</option>)}
          </select>
          {sceneNames.length === 0 && !obsConnected && <p className="input-hint">⚠️ Connect to OBS to see your actual scenes</p>}
        </>}
        {actionType === 'obs_control' && <>
          <label className="input-label" htmlFor="voice-action-value">Action</label>
          <select id="voice-action-value" className="select-input" value={actionValue} onChange={(e) => setActionValue(e.target.value)}>
            {OBS_OPTIONS.map(([id, label]) => <option key={id} value={id}>{label}</option>)}
          </select>
        </>}
        {actionType === 'hue_control' && (
          <>
            <WholeNumberField label="Brightness %" placeholder="50" range={BRIGHTNESS_RANGE} checks={checks}
              value={Number(actionValue) || 0} onChange={(n) => setActionValue(String(n))} />
            <p className="input-hint">0 = off, 100 = full brightness</p>
          </>
        )}
      </div>
    </Dialog>
  );
}
