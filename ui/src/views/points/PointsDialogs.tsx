import { useEffect, useRef, useState } from 'react';
import { HelpCircle } from 'lucide-react';
import { errorText, invoke } from '../../shell/bridge';
import { Button, Switch } from '../../shell/controls';
import { Dialog } from '../../shared/Dialog';
import { NameInput, WholeNumberInput, useFieldChecks } from '../../shared/CheckedField';
import { REWARD_PROMPT_MAX, REWARD_TITLE_BLANK, REWARD_TITLE_MAX, REWARD_COST_RANGE, loadNotes, saveNote, speakSample, testRedemption, updateRequest } from './pointsLogic';
import type { RewardRow, TTSSettings } from './pointsLogic';

const TEST_SENTENCE = 'This is a test of the text to speech system. Hello chat!';

export interface RewardEditDialogProps {
  reward: RewardRow;
  tts: TTSSettings;
  onClose: () => void;
  onSaved: () => void | Promise<void>;
}

export function RewardEditDialog({ reward, tts, onClose, onSaved }: RewardEditDialogProps) {
  const [title, setTitle] = useState(reward.title);
  const [cost, setCost] = useState(reward.cost);
  const [color, setColor] = useState(reward.background_color || '#9146FF');
  const [note, setNote] = useState(() => loadNotes()[reward.id] ?? '');
  const [prompt, setPrompt] = useState(reward.description);
  const [skip, setSkip] = useState(reward.skip_request_queue);
  const [saving, setSaving] = useState(false);
  const checks = useFieldChecks();

  const save = async () => {
    if (checks.invalid) return;
    setSaving(true);
    try {
      await invoke('update_custom_reward', { request: updateRequest({
        id: reward.id, title, cost, background_color: color, prompt, loadedPrompt: reward.description,
        is_enabled: reward.is_enabled, skip_request_queue: skip,
      }) });
      saveNote(reward.id, note);
      await onSaved();
      onClose();
    } catch (err) {
      console.error('Failed to save reward:', err);
      window.alert(`Failed to save reward: ${errorText(err)}`);
    } finally {
      setSaving(false);
    }
  };

  const testVoice = () => {
    if (!speakSample(TEST_SENTENCE, tts.voice_rate, tts.voice_pitch, tts.volume)) {
      window.alert('Text-to-speech is not supported in this browser');
    }
  };

  return (
    <Dialog testId="reward-edit" title="Edit Reward" onClose={onClose} closeButton={false} className="points-dialog" bodyClassName="points-form"
      onSubmit={() => { if (!saving && !checks.invalid) void save(); }}
      footer={<>
        <Button variant="secondary" onClick={onClose}>Cancel</Button>
        <Button disabled={saving || checks.invalid} onClick={() => void save()}>Save Changes</Button>
      </>}>
      <div className="points-two">
        <label className="points-field">
          <span className="input-label">Cost</span>
          <WholeNumberInput label="Cost" value={cost} range={REWARD_COST_RANGE} checks={checks} onChange={setCost} />
        </label>
        <label className="points-field">
          <span className="input-label">Color</span>
          <input className="points-color" type="color" value={color} onChange={(e) => setColor(e.target.value)} />
        </label>
      </div>
      <label className="points-field">
        <span className="input-label">Title *</span>
        <NameInput label="Title" value={title} max={REWARD_TITLE_MAX} blank={REWARD_TITLE_BLANK} checks={checks} onChange={setTitle} />
      </label>
      <label className="points-field">
        <span className="input-label">Description<span className="points-mark"> internal only</span></span>
        <input className="input" value={note} placeholder="Notes for yourself (not shown on Twitch)" onChange={(e) => setNote(e.target.value)} />
      </label>
      <label className="points-field">
        <span className="input-label">User Prompt
          <span className="tooltip-trigger points-hint" aria-label="Shown to viewers when they redeem this reward">
            <HelpCircle size={13} /><span className="tooltip-text">Shown to viewers when they redeem this reward</span>
          </span>
        </span>
        <NameInput label="User Prompt" value={prompt} placeholder="e.g., Enter your message..." max={REWARD_PROMPT_MAX} checks={checks} onChange={setPrompt} />
      </label>
      <Switch label="Skip Approval Queue" description="Automatically fulfill redemptions without manual approval" checked={skip} onChange={setSkip} />
      {/tts/i.test(title) && (
        <div className="points-block" data-testid="edit-tts-test">
          <div className="points-block-title">🔊 Test Text-to-Speech</div>
          <p className="points-muted">Hear a sample of the TTS voice settings</p>
          <Button variant="secondary" size="sm" onClick={testVoice}>Test Voice</Button>
        </div>
      )}
    </Dialog>
  );
}

export function DeleteRewardDialog({ onCancel, onDelete }: { onCancel: () => void; onDelete: () => void }) {
  return (
    <Dialog testId="reward-delete" title="Delete Reward?" onClose={onCancel} closeButton={false} className="points-dialog"
      footer={<>
        <Button variant="secondary" onClick={onCancel}>Cancel</Button>
        <Button variant="danger" onClick={onDelete}>Delete</Button>
      </>}>
      <p className="points-muted">This will permanently delete this reward from Twitch. This action cannot be undone.</p>
    </Dialog>
  );
}

export interface TestTtsDialogProps {
  message: string;
  userName: string;
  onMessage: (text: string) => void;
  onUserName: (text: string) => void;
  onClose: () => void;
  onAdded: () => void | Promise<void>;
}

export function TestTtsDialog({ message, userName, onMessage, onUserName, onClose, onAdded }: TestTtsDialogProps) {
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => { area.current?.focus(); }, []);

  const submit = async () => {
    if (!message.trim()) return;
    try {
      const stats = await invoke<{ pending_count?: number }>('tts_enqueue_redemption', {
        redemption: testRedemption(message, userName, Date.now()),
      });
      // Play it now only when it is the one waiting: otherwise the oldest entry, a viewer's, would go first.
      if (stats?.pending_count === 1) {
        await invoke('tts_process_next', {}).catch((err) => console.error('Failed to play test message:', err));
      }
      await onAdded();
      onMessage('');
      onClose();
    } catch (err) {
      console.error('Failed to add test message:', err);
      window.alert(`Failed to add: ${errorText(err)}`);
    }
  };

  return (
    <Dialog testId="tts-test" title="Test TTS Message" onClose={onClose} closeButton={false} className="points-dialog" bodyClassName="points-form"
      footer={<>
        <Button variant="secondary" onClick={onClose}>Cancel</Button>
        <Button disabled={!message.trim()} onClick={() => void submit()}>Add to Queue</Button>
      </>}>
      <label className="points-field">
        <span className="input-label">Message *</span>
        <textarea ref={area} className="input points-textarea" value={message} placeholder="Enter test message..."
          onChange={(e) => onMessage(e.target.value)}
          onKeyDown={(e) => { if (e.key === 'Enter' && !e.shiftKey) { e.preventDefault(); void submit(); } }} />
      </label>
      <label className="points-field">
        <span className="input-label">Username</span>
        <input className="input" value={userName} placeholder="TestUser" onChange={(e) => onUserName(e.target.value)} />
      </label>
      <p className="points-muted">Press Enter to add, Shift+Enter for new line</p>
    </Dialog>
  );
}
